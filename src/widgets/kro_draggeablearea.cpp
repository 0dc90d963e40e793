/*
 * Turns press, drag and release into one rectangle kept in three forms. The mouse handler writes
 * window pixels, update_rubber_band derives the fractions and UI units from them, and drawing uses
 * the UI units. The derived forms are only as fresh as the last update_rubber_band call, so code
 * that changes drag_window must call it.
 */
#include "widgets/kro_draggeablearea.h"

#include <cmath>

#include "core/kro_glstate.h"

void kro_draggeablearea::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    const float x = static_cast<float>(event.x);
    const float y = static_cast<float>(event.y);
    switch (event.code) {
    case mouse_press:
        drag_active = true;
        drag_window[0] = x;
        drag_window[1] = y;
        drag_window[2] = x + 1;
        drag_window[3] = y + 1;
        update_rubber_band();
        break;
    case mouse_drag:
        drag_window[2] = x;
        drag_window[3] = y;
        update_rubber_band();
        break;
    case mouse_release:
        // The release position is not stored; the second corner stays where the last drag put it.
        drag_active = false;
        update_rubber_band();
        break;
    default:
        break;
    }
}

void kro_draggeablearea::update_rubber_band()
{
    const t_widget_box w = get_window_extents();
    const float ww = w.x2 - w.x1;
    const float wh = w.y2 - w.y1;
    const float bw = bbox.x2 - bbox.x1;
    const float bh = bbox.y2 - bbox.y1;
    // Not painted yet, or painted or boxed empty: a division would give
    // infinities or NaN that subclasses take as a view.
    if (!(std::isfinite(ww) && std::isfinite(wh) && ww != 0 && wh != 0 && bw != 0 && bh != 0))
        return;
    // For a painted rectangle from x 100 to 300 and a box 8 units wide, x 150 gives 0.25 and then
    // 2 units. Nothing is clamped: a drag beyond the edge gives fractions below 0 or above 1.
    drag_fraction[0] = (drag_window[0] - w.x1) / ww;
    drag_fraction[1] = (drag_window[1] - w.y1) / wh;
    drag_fraction[2] = (drag_window[2] - w.x1) / ww;
    drag_fraction[3] = (drag_window[3] - w.y1) / wh;
    drag_rect = t_rect(drag_fraction[0] * bw, drag_fraction[1] * bh, drag_fraction[2] * bw, drag_fraction[3] * bh);
}

void kro_draggeablearea::draw_rubber_band()
{
    if (!drag_active)
        return;
    gl_matrix_mode_modelview();
    // The fill is lifted by 0.01 and the outline by another 0.01 to keep their depths apart; the
    // final -0.02 undoes both for whatever is drawn next.
    gl_translate(0, 0, 0.01);
    gl_set_color(0.3f, 0.3f, 0.3f, 0.3f);
    drag_rect.fill();
    gl_translate(0, 0, 0.01);
    gl_set_color(0.75f, 0.75f, 0.75f, 1.0f);
    drag_rect.outline();
    gl_translate(0, 0, -0.02);
}

void kro_draggeablearea::paint(bool show_rubber_band)
{
    kro_widget::paint();
    if (show_rubber_band)
        draw_rubber_band();
}
