/*
 * Turns mouse drags on a bar into the visible part of the time axis and draws that part as a red
 * box. A press picks what is dragged and stores the pointer and window; later drags are measured
 * from that stored state, so rounding does not add up and a refused move leaves no offset. The
 * owner reads window_start and window_size directly when it paints.
 */
#include "playlist/kro_timeline_navigator.h"

#include <algorithm>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"

void kro_timeline_navigator::handle_mouse(t_widget_mouse_event &event)
{
    const double l = event.x1, w = double(event.x2) - double(event.x1);
    switch (event.code) {
    case mouse_press: {
        // The edges in pixels: a bar from 100 to 300 with start 0.25 and size 0.5 has them at 150
        // and 250. A press at 145 takes the left edge, 200 the whole window, 255 the right edge,
        // and 290 nothing.
        const double left = l + w * window_start, right = l + w * (window_start + window_size);
        const double x = event.x;
        if (x >= left - grab_pixels && x <= left + grab_pixels)
            drag_mode = 0;
        else if (x >= right - grab_pixels && x <= right + grab_pixels)
            drag_mode = 2;
        else if (x >= left && x <= right)
            drag_mode = 1;
        else
            drag_mode = -1;
        press_x = event.x;
        start_at_press = float(window_start);
        size_at_press = float(window_size);
        break;
    }
    case mouse_drag: {
        // A bar without width would make the division below meaningless.
        if (w <= 0)
            break;
        const double a = double(event.x - press_x) / w;
        if (drag_mode == 1) {
            window_start = std::clamp(double(start_at_press) + a, 0.0, 1.0);
        } else if (drag_mode == 2) {
            const double e = double(start_at_press) + double(size_at_press) + a;
            // A move that takes the edge past the axis end or left of the start is dropped, not
            // clamped, so the last accepted size stays.
            if (e >= start_at_press && e <= 1)
                window_size = double(size_at_press) + a;
        } else if (drag_mode == 0) {
            const double c = double(start_at_press) + a;
            if (c >= 0 && c <= double(start_at_press) + double(size_at_press)) {
                window_start = c;
                // What the start gains the size loses, which holds the right edge still: from 0.25
                // and 0.5, a = 0.1 gives 0.35 and 0.4, still ending at 0.75.
                window_size = double(size_at_press) - a;
            }
        }
        break;
    }
    case mouse_double_click:
        window_start = 0;
        window_size = 1;
        // Ends the drag begun by the press, so moving the mouse before the release does not alter
        // the full window.
        drag_mode = -1;
        start_at_press = 0;
        size_at_press = 1;
        break;
    default:
        break;
    }
}

void kro_timeline_navigator::paint()
{
    gl_push_matrix();
    gl_set_color(0.4f, 0.4f, 0.4f, 1);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.8f, 0.8f, 0.8f, 1);
    draw_bbox_outline();
    gl_translate(0, 0, 0.01);
    gl_translate(get_width() * window_start, 0, 0);
    gl_scale(window_size, 1, 1);
    gl_set_color(0.5f, 0, 0, 1);
    {
        const t_widget_box r = window_rect;
        // The two-pixel inset keeps the fill off the outline and cuts it where the window reaches
        // past the bar.
        gl_scissor_guard scissor(r.x1 + 2, r.y1 + 2, r.x2 - 2, r.y2 - 2);
        // The window box is drawn, not recorded: the navigator's painted
        // rectangle stays the whole bar, which the drags measure against.
        t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2).fill();
    }
    gl_pop_matrix();
}
