#include "widgets/kro_textbutton.h"

#include <algorithm>

#include <wx/filename.h>

#include "app/kro_showclock.h"
#include "core/kro_glstate.h"

void kro_textbutton::handle_mouse(t_widget_mouse_event &event)
{
    kro_button::handle_mouse(event);
    // The status line of the bottom-left panel shows "[ label ]" here once
    // that panel exists.
}

wxString kro_textbutton::visible_label(float w, int now_ms) const
{
    const size_t max = w > 0 ? static_cast<size_t>(w / (font_size * 0.5f)) : 5u;
    wxString s = label;
    const bool marquee = hovering && highlight && now_ms - hover_start_ms > 500;
    if (s.length() <= max)
        return s;
    if (marquee) {
        const wxString t = " " + s + " ";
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
        const size_t k = static_cast<size_t>(std::max(0.0f, max * 0.5f - 1));
        s = s.Left(k) + ".." + s.Right(k);
    }
    return s;
}

void kro_textbutton::paint()
{
    if (is_mouse_over() && highlight) {
        t_rgba c = gl_get_color();
        gl_set_color(c.r + 0.1f, c.g + 0.1f, c.b + 0.1f, c.a);
    }
    kro_button::paint();
    const int now = show_clock_ms.load();
    scrolling = hovering && highlight && now - hover_start_ms > 500;
    // The label is drawn by the text renderer once it exists.
}
