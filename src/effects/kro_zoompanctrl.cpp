/*
 * Keeps a zoom factor and a pan offset for the model-view matrix. handle_mouse only records where
 * a press landed and which mode it chose; the movement happens in paint, which calls drag_step
 * while the button is down. A zoom step passes through the percentage field, whose report arrives
 * in command and sets both factors.
 */
#include "effects/kro_zoompanctrl.h"

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "widgets/kro_skin.h"

kro_zoompanctrl::kro_zoompanctrl()
{
    bbox = {0, 0, 1, 2};
    percent_field.set_range(50, 1000, 1);
    percent_field.set_caption("%");
    percent_field.bbox = {0, 0, 3.5f, 1};
    percent_field.set_command_target(kro_wptr<kro_widget>(this), 0);
    reset_view();
}

void kro_zoompanctrl::reset_view()
{
    pan_x = pan_y = 0;
    zoom_x = zoom_y = 1.0;
    percent_field.set_value(100);
}

void kro_zoompanctrl::command(float code, float, float, float origin)
{
    if (code != 0 || int(origin) != 2)
        return;
    zoom_x = zoom_y = percent_field.get_value() * 0.01;
}

void kro_zoompanctrl::drag_step(int dx, int dy)
{
    if (zoom_mode) {
        // Single-precision factors, as the percentages in the field show them.
        if (dy > 3)
            zoom_x *= 1.05f;
        else if (dy < -3)
            zoom_x *= 0.95f;
        else
            return;
        zoom_y = zoom_x;
        // The field clamps and reports back, which makes the zoom whole percent.
        percent_field.set_value(int(100.0 * zoom_x));
    } else {
        pan_x += dx * 0.01;
        pan_y += dy * 0.01;
    }
}

void kro_zoompanctrl::paint()
{
    gl_lift_guard lift_field(0.01);
    percent_field.paint();
    gl_lift_guard lift_box(0.01);
    gl_matrix_guard box_matrix;
    gl_translate(percent_field.get_width(), 0, 0);
    kro_widget::paint();
    gl_lift_guard lift_picture(0.01);
    {
        gl_matrix_guard picture_matrix;
        gl_translate(bbox.x1, bbox.y1, 0);
        gl_scale(get_width(), get_height(), 1);
        if (global_skin)
            global_skin->draw_sprite_0_15_351_381();
    }
    // One step per paint, so the speed follows the frame rate: in pan mode a pointer 20 pixels
    // right of the press point adds 0.2 to pan_x each time.
    if (mouse_down) {
        const t_pixel m = gl_mouse_position();
        drag_step(int(m.x) - press_x, int(m.y) - press_y);
    }
}

void kro_zoompanctrl::handle_mouse(t_widget_mouse_event &event)
{
    if (command_target)
        command_target->command(float(command_code), get_value(), 0, float(event.code));
    kro_widget::handle_mouse(event);
    if (event.code == mouse_press) {
        press_x = event.x;
        press_y = event.y;
        const t_widget_box r = get_window_extents();
        // Decided once per press, so crossing the middle during the drag does not switch modes.
        zoom_mode = event.y < int(r.y1 + (r.y2 - r.y1) * 0.5f);
    } else if (event.code == mouse_double_click) {
        reset_view();
    }
}

void apply_widget_scale_translate(const kro_zoompanctrl &control)
{
    // The scale comes first and so multiplies the pan too: at zoom 2, a pan of 0.1 shifts the
    // picture by 0.2.
    gl_scale(control.zoom_x, control.zoom_y, 1);
    gl_translate(control.pan_x, control.pan_y, 0);
}
