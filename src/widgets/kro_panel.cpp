/*
 * Keeps a panel's box in step with its resize grip, clips the contents and paints the background,
 * scroll bar and grip. The box setters record a designed size. A grip drag arrives as a command,
 * which limits the proposed corner, writes it straight into the box and hands it back to the grip.
 * begin_clip and end_clip share one saved scissor state per panel, so they must be paired and
 * cannot be nested on the same panel.
 */
#include "widgets/kro_panel.h"

#include <algorithm>
#include <cmath>

#include "core/kro_glstate.h"
#include "core/kro_rect.h"

kro_panel::kro_panel()
{
    grip.set_command_target(kro_wptr<kro_widget>(this), 0);
    // A slider value of 1 is the top, which makes the initial scroll position 1 - 1 = 0.
    scrollbar.set_value(1.0f);
    scrollbar.set_extent(4, 10);
}

kro_panel::~kro_panel() = default;

void kro_panel::store_size()
{
    grip.transX = bbox.x2;
    grip.transY = bbox.y1;
    // The designed right edge is also the limit below which command does not let a drag go.
    minimum_x2 = bbox.x2;
    saved_x2 = bbox.x2;
    saved_y1 = bbox.y1;
    size_stored = true;
}

void kro_panel::set_x2(float x)
{
    kro_widget::set_x2(x);
    store_size();
}

void kro_panel::set_y2(float y)
{
    kro_widget::set_y2(y);
    store_size();
}

void kro_panel::set_bbox(float x1, float y1, float x2, float y2)
{
    kro_widget::set_bbox(x1, y1, x2, y2);
    store_size();
}

float kro_panel::get_scroll_position()
{
    return 1.0f - scrollbar.kro_slider::get_value();
}

void kro_panel::command(float code, float, float, float origin)
{
    if (code != 0 || origin != -1)
        return;
    // A grip position that is not a number would carry into the box.
    if (!lock_x && std::isfinite(grip.transX)) {
        // The minimum is applied last and wins over the bound of 100: a panel designed with its
        // right edge at 120 stays at 120.
        const double x = std::max(std::min(static_cast<double>(grip.transX), 100.0), minimum_x2);
        // Written directly, because set_x2 would call store_size and turn each dragged width into
        // the new minimum.
        bbox.x2 = static_cast<float>(x);
        grip.transX = bbox.x2;
    }
    if (!lock_y && std::isfinite(grip.transY)) {
        const double top_limit = static_cast<double>(bbox.y2) - 1;
        // Keeps the bottom edge at least one unit below the top, so with y2 at 0 a grip at 0.5
        // gives -1. The floor of -100 is applied last.
        const double y = std::max(std::min(static_cast<double>(grip.transY), top_limit), -100.0);
        bbox.y1 = static_cast<float>(y);
        grip.transY = bbox.y1;
    }
}

void kro_panel::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code != mouse_double_click || !size_stored)
        return;
    bbox.x2 = static_cast<float>(saved_x2);
    grip.transX = bbox.x2;
    bbox.y1 = static_cast<float>(saved_y1);
    grip.transY = bbox.y1;
}

bool kro_panel::begin_clip()
{
    const t_widget_box r = get_window_extents();
    saved_scissor_on = gl_scissor_enabled();
    if (saved_scissor_on) {
        const gl_box s = gl_get_scissor_rect();
        saved_scissor[0] = static_cast<int>(s.x);
        saved_scissor[1] = static_cast<int>(s.y);
        saved_scissor[2] = static_cast<int>(s.width);
        saved_scissor[3] = static_cast<int>(s.height);
    }
    gl_set_capability(GL_SCISSOR_TEST, true);
    // A panel narrower than the margins, or not painted yet, clips everything
    // away rather than handing GL a negative size.
    const float width = std::max(0.0f, r.x2 - r.x1 - 12);
    const float height = std::max(0.0f, r.y2 - r.y1 - 1);
    // A painted rectangle from x 100 to 300 gives a left edge of 101 and a width of 188, ending at
    // 289.
    gl_set_scissor(gl_box{r.x1 + 1, r.y1 + 1, width, height});
    return true;
}

void kro_panel::end_clip()
{
    // The test was left on by begin_clip, so an outer clip only needs its rectangle back.
    if (saved_scissor_on)
        gl_set_scissor(gl_box{static_cast<float>(saved_scissor[0]), static_cast<float>(saved_scissor[1]),
                              static_cast<float>(saved_scissor[2]), static_cast<float>(saved_scissor[3])});
    else
        gl_set_capability(GL_SCISSOR_TEST, false);
}

float kro_panel::place_scrollbar()
{
    const float w = static_cast<float>(20 * ui_units_per_pixel());
    scrollbar.bbox.x1 = bbox.x2;
    scrollbar.bbox.x2 = bbox.x2 + w;
    return w;
}

void kro_panel::place_scrollbar_box()
{
    // These offsets are added to the current edges, so place_scrollbar must reset them before each
    // paint_scrollbar, or the bar would drift further with every frame.
    scrollbar.bbox.x1 += static_cast<float>(scrollbar_offset_left);
    scrollbar.bbox.x2 += static_cast<float>(scrollbar_offset_right);
    scrollbar.bbox.y1 = static_cast<float>(bbox.y1 + scrollbar_offset_bottom);
    scrollbar.bbox.y2 = static_cast<float>(bbox.y2 + scrollbar_offset_top);
}

void kro_panel::paint_scrollbar()
{
    place_scrollbar_box();
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    scrollbar.paint();
}

void kro_panel::paint()
{
    gl_matrix_mode_modelview();
    gl_set_color(0.25f, 0.25f, 0.25f, 1);
    kro_widget::paint();
    // Sums the depth steps so that the last translation undoes them exactly: 0.03 with the scroll
    // bar, 0.02 without.
    double lift = 0.01;
    gl_translate(0, 0, 0.01);
    gl_set_color(0.75f, 0.75f, 0.75f, 1);
    draw_bbox_outline();
    place_scrollbar();
    if (show_scrollbar) {
        gl_translate(0, 0, 0.01);
        lift += 0.01;
        paint_scrollbar();
    }
    gl_translate(0, 0, 0.01);
    lift += 0.01;
    if (!lock_x && !lock_y) {
        // 20 pixels square, inside the corner it stands on.
        const float w = static_cast<float>(20 * ui_units_per_pixel());
        grip.bbox = {-w, 0, 0, w};
        grip.transX = bbox.x2;
        grip.transY = bbox.y1;
        grip.paint();
    }
    gl_translate(0, 0, -lift);
}
