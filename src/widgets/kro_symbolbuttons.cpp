/*
 * Draws transport, arrow and picture buttons and keeps the toggle state of the pause and play
 * buttons. The symbol painters run kro_button::paint first and then open a symbol_scope, so that
 * the symbol lands on top of the finished box. The triangle and bar helpers take corners as
 * fractions of the box, which makes those symbols stretch with it. Triangles go to the window's
 * batch if it takes them and straight to GL if not. The texture button shows one of three pictures
 * instead, chosen anew at each paint from hover and value.
 */
#include "widgets/kro_symbolbuttons.h"

#include <algorithm>
#include <cmath>

#include "core/kro_drawbatch.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "widgets/kro_widgetmedia.h"

namespace {

constexpr t_rgba symbol_grey{0.05f, 0.05f, 0.05f, 1.0f};
constexpr t_rgba dark_red{0.6f, 0.0f, 0.0f, 1.0f};

// Symbols are drawn over the box with the depth test off, in dark grey
// unless the button says otherwise.
class symbol_scope {
public:
    explicit symbol_scope(const t_rgba &colour = symbol_grey) : depth(GL_DEPTH_TEST, false)
    {
        gl_set_color(colour);
    }

private:
    gl_capability_guard depth;
};

struct fraction {
    float a, b;  // of the box's width and height
};

// In a box from (0, 0) to (4, 2) the fraction {0.75, 0.5} becomes the point (3, 1).
void triangle(const t_widget_box &box, fraction p, fraction q, fraction r)
{
    const float w = box.x2 - box.x1, h = box.y2 - box.y1;
    const float v[6] = {box.x1 + p.a * w, box.y1 + p.b * h, box.x1 + q.a * w, box.y1 + q.b * h,
                        box.x1 + r.a * w, box.y1 + r.b * h};
    // Queued with the window's other fills, so that the window's damage
    // tracking keeps it.
    if (draw_batch_add(batch_primitive::triangles, v, 3))
        return;
    glVertexPointer(2, GL_FLOAT, 0, v);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
}

void bar(const t_widget_box &box, fraction lo, fraction hi)
{
    const float w = box.x2 - box.x1, h = box.y2 - box.y1;
    t_rect(box.x1 + lo.a * w, box.y1 + lo.b * h, box.x1 + hi.a * w, box.y1 + hi.b * h).fill();
}

void pause_bars(const t_widget_box &box)
{
    bar(box, {0.2f, 0.2f}, {0.4f, 0.8f});
    bar(box, {0.6f, 0.2f}, {0.8f, 0.8f});
}

}  // namespace

void kro_pausebutton::handle_mouse(t_widget_mouse_event &event)
{
    // The release goes out first: a receiver reading the state while it
    // handles it still sees the old one.
    kro_button::handle_mouse(event);
    if (event.code == mouse_release)
        state_flag = !state_flag;
}

// A stored 1 flips the state instead of setting it, so sending 1 twice ends where it began, and 0
// changes nothing.
void kro_pausebutton::set_value(float v)
{
    kro_button::set_value(v);
    // The value read back decides (1.5 is stored as 1); a refused NaN is no value.
    if (!std::isnan(v) && kro_widget::get_value() == 1.0f)
        state_flag = !state_flag;
}

void kro_pausebutton::paint()
{
    kro_button::paint();
    symbol_scope scope(paused() ? dark_red : symbol_grey);
    pause_bars(bbox);
}

void kro_maximizebutton::paint()
{
    kro_button::paint();
    symbol_scope scope(col_white);
    // The inset is in UI units, not a fraction of the box: a 1 by 1 box gets a frame two thirds
    // wide, and a side shorter than a third would turn the frame inside out.
    const float inset = 1.0f / 6.0f;
    t_rect(bbox.x1 + inset, bbox.y1 + inset, bbox.x2 - inset, bbox.y2 - inset).outline();
}

void kro_stepfirstbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    gl_matrix_guard matrix;
    triangle(bbox, {0.75f, 0.8f}, {0.2f, 0.5f}, {0.75f, 0.2f});
    // This bar overlaps the triangle's tip at 0.2; the next one stands 0.02 further left as a
    // separate stroke.
    bar(bbox, {0.16f, 0.2f}, {0.25f, 0.8f});
    bar(bbox, {0.05f, 0.2f}, {0.14f, 0.8f});
}

void kro_stepprevbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    gl_matrix_guard matrix;
    triangle(bbox, {0.75f, 0.8f}, {0.2f, 0.5f}, {0.75f, 0.2f});
    bar(bbox, {0.1f, 0.2f}, {0.2f, 0.8f});
}

void kro_stepnextbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    gl_matrix_guard matrix;
    triangle(bbox, {0.2f, 0.8f}, {0.75f, 0.5f}, {0.2f, 0.2f});
    bar(bbox, {0.75f, 0.2f}, {0.85f, 0.8f});
}

void kro_skiptonextbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    gl_matrix_guard matrix;
    triangle(bbox, {0.15f, 0.8f}, {0.5f, 0.5f}, {0.15f, 0.2f});
    // Shifts by the triangle's own width, so the second one covers 0.5 to 0.85 and begins where
    // the first one's tip ends. The matrix guard takes the shift back.
    gl_translate(0.35 * (bbox.x2 - bbox.x1), 0, 0);
    triangle(bbox, {0.15f, 0.8f}, {0.5f, 0.5f}, {0.15f, 0.2f});
}

void kro_playbutton::handle_mouse(t_widget_mouse_event &event)
{
    // Toggled before the release goes out, so that a receiver reading the
    // state sees the new one (the pause button does the reverse).
    if (event.code == mouse_release)
        state_flag = !state_flag;
    kro_button::handle_mouse(event);
}

void kro_playbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    // While playing, a block replaces the triangle, unless symbol_only keeps the triangle in both
    // states.
    if (!playing() || symbol_only)
        triangle(bbox, {0.29f, 0.8f}, {0.79f, 0.5f}, {0.29f, 0.2f});
    else
        bar(bbox, {0.25f, 0.2f}, {0.75f, 0.8f});
}

void kro_arrowbutton::paint()
{
    kro_button::paint();
    symbol_scope scope;
    const float x = bbox.x1, y = bbox.y1, h = bbox.y2 - bbox.y1;
    // All corners start at one point, so an unknown direction gives a triangle without area that
    // shows nothing.
    float v[6] = {x, y, x, y, x, y};
    auto set = [&](float ax, float fy, float bx, float gy, float cx, float hy) {
        // Horizontal offsets are UI units and only the vertical ones scale with the box, so in a
        // box wider than 1 the arrow stays near the left edge.
        const float p[6] = {x + ax, y + fy * h, x + bx, y + gy * h, x + cx, y + hy * h};
        std::copy(p, p + 6, v);
    };
    switch (direction) {
    // With y growing upwards, 0 points up, 1 down, 2 right and 3 left.
    case 0: set(0.25f, 0.2f, 0.5f, 0.7f, 0.75f, 0.2f); break;
    case 1: set(0.25f, 0.7f, 0.5f, 0.2f, 0.75f, 0.7f); break;
    case 2: set(0.25f, 0.2f, 0.25f, 0.7f, 0.75f, 0.5f); break;
    case 3: set(0.75f, 0.2f, 0.75f, 0.7f, 0.25f, 0.5f); break;
    default: break;
    }
    // Queued with the window's other fills, so that the window's damage
    // tracking keeps it.
    if (draw_batch_add(batch_primitive::triangles, v, 3))
        return;
    glVertexPointer(2, GL_FLOAT, 0, v);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
}

namespace {
kro_cached_media *open_picture(const wxString &name)
{
    // Gives null when no open function is installed; paint then draws nothing, as it needs the
    // normal picture.
    return widget_media.open ? widget_media.open(name.utf8_string()) : nullptr;
}
}  // namespace

kro_mousesensitive_texture_button::kro_mousesensitive_texture_button(const wxString &normal, const wxString &hover,
                                                                     const wxString &active)
{
    alignment = 1;
    normal_media = open_picture(normal);
    hover_media = open_picture(hover);
    active_media = open_picture(active);
}

kro_mousesensitive_texture_button::kro_mousesensitive_texture_button(const wxString &picture)
    : kro_mousesensitive_texture_button(picture, picture, picture)
{
}

void kro_mousesensitive_texture_button::paint()
{
    if (!normal_media)
        return;
    // The two lift guards put the picture in front of the red box and undo their shifts when paint
    // returns.
    gl_lift_guard box_lift(0.01);
    gl_set_color(dark_red);
    kro_button::paint();
    current_media = normal_media;
    if (is_mouse_over())
        current_media = hover_media;
    // Tested after the hover case, so a button that is on shows the active picture even under the
    // mouse.
    if (get_value() > 0.5f)
        current_media = active_media;
    float u = 1, v = 1;
    const unsigned texture = widget_media.frame ? widget_media.frame(current_media, u, v) : 0;
    gl_lift_guard picture_lift(0.01);
    gl_set_color(col_white);
    gl_draw_textured_quad(bbox.x1, bbox.y1, bbox.x2, bbox.y2, u, v, texture);
}

void paint_widget_in_preview_colour(kro_widget *widget)
{
    if (!widget)
        return;
    gl_set_color(col_clear);
    // The qualified call bypasses the virtual paint, so only the base widget's painting runs,
    // without the bar or symbol of a derived class.
    widget->kro_widget::paint();
}

void set_button_aux_flag(kro_playbutton *button, bool flag)
{
    if (button)
        button->symbol_only = flag;
}
