/*
 * Turns a pivot into a resize grip that reports each drag to its command target after the base
 * class has moved it.
 */
#include "widgets/kro_panelresizerpivot.h"

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"

void kro_panelresizerpivot::handle_mouse(t_widget_mouse_event &event)
{
    kro_pivot::handle_mouse(event);
    if (event.code == mouse_drag && command_target)
        command_target->command(static_cast<float>(command_code), get_value(), 0, -1.0f);
}

void kro_panelresizerpivot::paint()
{
    gl_set_color(col_clear);
    // Drawn in the clear colour for its side effect: draw_handle measures the pixel ratios that
    // later drags need.
    draw_handle(20, 20, false);
    gl_lift_guard lifted(0.01);
    gl_matrix_guard matrix;
    gl_translate(transX, transY, transZ);
    gl_scale(scale, scale, 1);
    gl_set_color(0.6f, 0.0f, 0.0f, 1.0f);
    const float v[6] = {bbox.x1, bbox.y1, bbox.x2, bbox.y2, bbox.x2, bbox.y1};
    glVertexPointer(2, GL_FLOAT, 0, v);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
}
