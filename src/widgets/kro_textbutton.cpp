/*
 * Draws a button box with a text label on it, cutting or scrolling a label that is too long. The
 * base button paints the box, then paint_label asks visible_label for the part to show and hands
 * it to the shared text renderer. Hover time on the millisecond clock decides between the cut and
 * the scrolling form.
 */
#include "widgets/kro_textbutton.h"

#include <algorithm>

#include <wx/filename.h>

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "widgets/kro_textrenderer.h"

void kro_textbutton::handle_mouse(t_widget_mouse_event &event)
{
    kro_button::handle_mouse(event);
    // A text button names itself in the status line by its label rather than
    // by the tooltip the widget base wrote there.
    if (event.code == mouse_move && widget_frame_hooks.show_status)
        widget_frame_hooks.show_status("[ " + label + " ]");
}

wxString kro_textbutton::visible_label(float w, int now_ms) const
{
    // A character counts as half the font size wide: 65 pixels at size 13 give 65 / 6.5 = 10
    // characters. Without a width or size, 5 are assumed.
    const size_t max = w > 0 && font_size > 0 ? static_cast<size_t>(w / (font_size * 0.5f)) : 5u;
    wxString s = label;
    const bool marquee = hovering && highlight && now_ms - hover_start_ms > 500;
    if (s.length() <= max)
        return s;
    if (marquee) {
        const wxString t = " " + s + " ";
        // The label is longer than max here, so j is at least 3 and the modulo below never divides
        // by zero. The window moves one character every 100 ms.
        const size_t j = s.length() + 2 - max;
        const size_t offset = static_cast<size_t>((now_ms - hover_start_ms - 500) / 100) % j;
        return t.substr(offset, max);
    }
    const wxString separator = wxFileName::GetPathSeparator();
    if (s.Contains(separator))
        s = s.AfterLast(separator[0]);
    else if (s.Contains("/"))
        s = s.AfterLast('/');
    if (s.length() > max) {
        // With max = 10, k is 4: four characters, two dots, four characters.
        const size_t k = static_cast<size_t>(std::max(0.0f, max * 0.5f - 1));
        s = s.Left(k) + ".." + s.Right(k);
    }
    return s;
}

void kro_textbutton::paint()
{
    if (is_mouse_over() && highlight) {
        const t_rgba c = gl_get_color();
        gl_set_color(c.r + 0.1f, c.g + 0.1f, c.b + 0.1f, c.a);
    }
    kro_button::paint();
    gl_translate(0, 0, 0.01);
    try {
        paint_label();
    } catch (...) {
        // The lift is undone on this exit too, or later drawing would stay shifted.
        gl_translate(0, 0, -0.01);
        throw;
    }
    gl_translate(0, 0, -0.01);
}

void kro_textbutton::paint_label()
{
    if (label.empty())
        return;
    const int now = show_clock_ms.load();
    // Depends on hover time alone, so it is also set for a label that fits and stands still.
    scrolling = hovering && highlight && now - hover_start_ms > 500;
    const wxString shown = visible_label(window_rect.x2 - window_rect.x1, now);

    gl_set_color(1, 1, 1, 1);
    gl_push_matrix();
    // Pressed labels sink by two pixels, as the box does.
    const float d = pressed && highlight && canvas_width > 0 ? 34.0f / canvas_width : 0.0f;
    try {
        gl_translate(bbox.x1 + d, bbox.y1 + d, 0);
        gl_scissor_guard scissor;
        scissor_intersect_extents();
        if (text_renderer_instance)
            text_renderer_instance->draw_text_in_box(shown, static_cast<int>(font_size), window_rect.x1, window_rect.y1,
                                                     window_rect.x2, window_rect.y2, alignment);
    } catch (...) {
        gl_pop_matrix();
        throw;
    }
    gl_pop_matrix();
}
