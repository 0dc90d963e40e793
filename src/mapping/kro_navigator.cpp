/*
 * Keeps a rectangular view in unit coordinates and turns it into a zoom and offset that
 * apply_view_transform puts on the GL matrix. Mouse drags and button commands change view, then
 * call update_view, which derives the clamped rectangle, its pixel position, the zoom and the
 * offsets. The pixel rectangle feeds back into input, since it decides whether a press starts a
 * pan. Whole states, derived values included, are captured as snapshots that the back and forward
 * commands restore.
 */
#include "mapping/kro_navigator.h"

#include <algorithm>

#include <wx/intl.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "widgets/kro_textrenderer.h"

namespace {

float clamp_unit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Takes the bounds in either order, ends included: between(5, 10, 0) is true.
bool between(float v, float a, float b) { return (v >= a && v <= b) || (v >= b && v <= a); }

}  // namespace

kro_navigator::kro_navigator()
{
    const kro_wptr<kro_widget> self(this);
    forward_button.set_command_target(self, code_forward);
    back_button.set_command_target(self, code_back);
    zoom_in_button.set_command_target(self, code_zoom_in);
    zoom_out_button.set_command_target(self, code_zoom_out);
    const int directions[4] = {2, 3, 0, 1};
    for (int i = 0; i < 4; ++i) {
        arrow_buttons[i].direction = directions[i];
        // Arrow i sends code_pan_right + i, so the four pan codes must stay consecutive and in the
        // order of this array.
        arrow_buttons[i].set_command_target(self, code_pan_right + i);
    }
    set_tooltip(wxGetTranslation("Drag:Zoom Click:Full"));
    reset_view();
}

kro_navigator::~kro_navigator() = default;

t_kro_navigator_undo_struct kro_navigator::capture()
{
    // Initialised by position, so this order must match the member order of the struct.
    return {view, clamped_view, full_view, view_pixels, offset_x, offset_y, zoom};
}

// Copies the derived values too instead of calling update_view, which would give different offsets
// for a state saved by reset_view.
void kro_navigator::restore(t_kro_navigator_undo_struct s)
{
    view = s.view;
    clamped_view = s.clamped_view;
    full_view = s.full_view;
    view_pixels = s.view_pixels;
    offset_x = s.offset_x;
    offset_y = s.offset_y;
    zoom = s.zoom;
}

void kro_navigator::apply_view_transform()
{
    // The scale comes before the translation, so the offsets are in unzoomed units: with zoom 2
    // and offset_x -0.375, x = 0.5 lands at 0.25.
    gl_scale(zoom, zoom, 1);
    gl_translate(offset_x, offset_y, 0);
}

void kro_navigator::update_view()
{
    // Only this copy is held to 0..1. view itself may run past the edge, so a pan beyond it keeps
    // the view's size, and zoom and offsets follow the unclamped rectangle.
    clamped_view = t_rect(clamp_unit(view.x0), clamp_unit(view.y0), clamp_unit(view.x1), clamp_unit(view.y1));
    const t_widget_box p = get_window_extents();
    const float pw = p.x2 - p.x1, ph = p.y2 - p.y1;
    view_pixels = t_rect(p.x1 + pw * clamped_view.x0, p.y1 + ph * clamped_view.y0, p.x1 + pw * clamped_view.x1,
                         p.y1 + ph * clamped_view.y1);
    const float w = view.x1 - view.x0, h = view.y1 - view.y0;
    // The longer side sets the zoom, so the whole view fits: 0.5 by 0.25 gives zoom 2. A side
    // above 1 still gives 1.
    const float side = w > h ? w : h;
    // A side of 0 gives an infinite quotient, clamped to 100 like any other.
    zoom = std::min(100.0, std::max(1.0, 1.0 / double(side)));
    offset_x = double(view.x0 + view.x1) * -0.5 * 1.25 + 0.25;
    offset_y = double(view.y0 + view.y1) * -0.5 * 1.25 + 0.25;
}

void kro_navigator::reset_view()
{
    view = clamped_view = full_view = t_rect(0, 0, 1, 1);
    view_pixels.clear();
    // Set directly, not through update_view, which would give -0.375 for this same rectangle.
    offset_x = offset_y = 0;
    zoom = 1.0;
    record_step();
}

void kro_navigator::handle_mouse(t_widget_mouse_event &event)
{
    switch (event.code) {
    case mouse_press:
        // A press inside the view's pixels starts a pan and is kept from the base class; one
        // outside goes on to it.
        if (between(float(event.x), view_pixels.x0, view_pixels.x1) &&
            between(float(event.y), view_pixels.y0, view_pixels.y1)) {
            panning = true;
            last_mouse_x = event.x;
            last_mouse_y = event.y;
            return;
        }
        panning = false;
        break;
    case mouse_drag:
        if (panning) {
            const t_widget_box p = get_window_extents();
            const float pw = p.x2 - p.x1, ph = p.y2 - p.y1;
            if (pw > 0 && ph > 0) {
                const float dx = float(last_mouse_x - event.x) / pw;
                const float dy = float(last_mouse_y - event.y) / ph;
                // The view follows the pointer: moving from 50 to 70 in a width of 200 makes dx
                // -0.1, so x0 and x1 grow by 0.1.
                view = t_rect(view.x0 - dx, view.y0 - dy, view.x1 - dx, view.y1 - dy);
                update_view();
            }
            last_mouse_x = event.x;
            last_mouse_y = event.y;
            return;
        }
        break;
    case mouse_release:
        // Without a pan, the dragged rectangle becomes the new view; it is read before the base
        // class handles the release.
        if (!panning) {
            view = drag_rect;
            update_view();
        }
        record_step();
        break;
    case mouse_double_click:
        reset_view();
        break;
    default:
        break;
    }
    kro_draggeablearea::handle_mouse(event);
}

void kro_navigator::command(float code, float, float, float origin)
{
    // origin carries the mouse event code, and only a release acts.
    if (int(origin) != mouse_release)
        return;
    const int c = int(code);
    if (c == code_back || c == code_forward) {
        // Back raises index and forward lowers it, so three snapshots allow 0 to 2. Adding 1 to
        // index, rather than subtracting from size(), avoids unsigned wrap-around when there are
        // none.
        if (c == code_back && size_t(index) + 1 < snapshots.size())
            ++index;
        if (c == code_forward && index > 0)
            --index;
        if (size_t(index) < snapshots.size())
            restore(snapshots[size_t(index)]);
        return;
    }
    if (c < code_zoom_in || c > code_pan_up)
        return;
    // Steps are a tenth of the current size, so zooming out does not exactly undo zooming in: 0..1
    // becomes 0.1..0.9, then 0.02..0.98.
    const double tw = double(view.x1 - view.x0) * 0.1, th = double(view.y1 - view.y0) * 0.1;
    double x0 = view.x0, y0 = view.y0, x1 = view.x1, y1 = view.y1;
    switch (c) {
    case code_zoom_in:
        x0 += tw, x1 -= tw, y0 += th, y1 -= th;
        break;
    case code_zoom_out:
        x0 -= tw, x1 += tw, y0 -= th, y1 += th;
        break;
    case code_pan_right:
        x0 += tw, x1 += tw;
        break;
    case code_pan_left:
        x0 -= tw, x1 -= tw;
        break;
    case code_pan_down:
        y0 -= th, y1 -= th;
        break;
    case code_pan_up:
        y0 += th, y1 += th;
        break;
    }
    view = t_rect(float(x0), float(y0), float(x1), float(y1));
    update_view();
}

void kro_navigator::render()
{
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    if (background_texture) {
        gl_lift_guard lift(0.01);
        gl_draw_textured_quad_outlined(bbox.x1, bbox.y1, bbox.x2, bbox.y2, background_extent[0], background_extent[1],
                                       background_texture, false, 1, 1, 1, 0.3f);
    }
    // The area itself is clear, so that the picture and what lies under the
    // navigator show through: it is only recorded for picking.
    record_painted_extents();
    draw_rubber_band();
    const t_widget_box p = get_window_extents();
    if (text_renderer_instance) {
        // Centred above the row of buttons along the bottom, clear of them
        // and of the side panel's strip over the left edge.
        const std::string caption = get_tooltip().utf8_string();
        const float text_width = text_renderer_instance->baked_width(caption, caption_size);
        gl_scissor_guard clip(p.x1, p.y1, p.x2, p.y2);
        gl_set_color(0.25f, 0.25f, 0.25f, 1);
        gl_matrix_guard at;
        gl_translate(bbox.x1, bbox.y1, 0);
        // The left margin is at least 5, so an overlong caption loses its right end to the
        // scissor. Passing it through "%s" keeps a percent sign in it from being read as a format.
        text_renderer_instance->draw_formatted(caption_size, std::max(5.0f, (p.x2 - p.x1 - text_width) / 2),
                                               caption_lift, "%s", caption.c_str());
    }
    const bool full = clamped_view.equals(full_view);
    gl_set_color(full ? t_rgba{0, 0, 0, 0} : t_rgba{0, 0, 0.3f, 0.3f});
    clamped_view.fill();
    gl_set_color(full ? t_rgba{0.8f, 0.8f, 0.8f, 0.8f} : t_rgba{0, 0, 0.8f, 0.8f});
    clamped_view.outline();

    gl_lift_guard lift(0.01);
    const t_rgba grey{0.35f, 0.35f, 0.35f, 0.5f};
    // Each call moves the origin on by the button's width, so the order of calls is the order on
    // screen.
    auto draw = [&grey](kro_button &b) {
        gl_set_color(grey);
        b.paint_with_frame();
        gl_translate(b.get_width(), 0, 0);
    };
    const float pw = p.x2 - p.x1, ph = p.y2 - p.y1;
    {
        gl_matrix_guard corner;
        scale_to_pixels(10, 10);
        translate_pixels(0, ph - 10);
        draw(back_button);
        draw(forward_button);
    }
    {
        gl_matrix_guard corner;
        scale_to_pixels(10, 10);
        // Six buttons of 10 pixels fill these 60; another button needs a larger offset.
        translate_pixels(pw - 60, 0);
        draw(arrow_buttons[1]);
        draw(arrow_buttons[0]);
        draw(arrow_buttons[2]);
        draw(arrow_buttons[3]);
        draw(zoom_in_button);
        draw(zoom_out_button);
    }
}
