/*
 * Draws a slider as a round-ended track and maps drags and wheel steps to its value. A press
 * stores where the pointer stood, a drag hands the pointer's track fraction to a fader, and
 * set_value scales the distance from the press point to the free part of the track. One pointer
 * shared by all the bars, set in handle_mouse, picks the bar that answers the wheel. paint places
 * the thumb from the value and from thumb_fraction, which set_extent keeps between 0.1 and 1.
 */
#include "widgets/kro_scrollbar.h"

#include <cmath>

#include <wx/event.h>

#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_rect.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

namespace {

kro_scrollbar *wheel = nullptr;

// A unit disc as a triangle fan: the centre, then 61 points on the circle
// (the last closes the fan), shared by every scroll bar. Kept as a client
// array rather than a vertex array object: GL objects belong to one context,
// and the disc must draw in whichever context is current.
constexpr int disc_vertices = 62;
// The array is filled once, on the first call. Step 60 repeats the angle of step 0, a full turn
// later, and ends at index 123, the last of the 124 floats.
const float *disc()
{
    static const float *const fan = [] {
        static float v[disc_vertices * 2];
        v[0] = v[1] = 0;
        for (int i = 0; i <= 60; ++i) {
            const double a = 2 * M_PI * i / 60;
            v[2 + i * 2] = static_cast<float>(std::sin(a));
            v[3 + i * 2] = static_cast<float>(std::cos(a));
        }
        return v;
    }();
    return fan;
}

// Scales and moves the unit disc through the matrix, so the shared points never change; push and
// pop keep this from reaching later drawing.
void draw_disc(float cx, float cy, float r)
{
    gl_push_matrix();
    gl_translate(cx, cy, 0);
    gl_scale(r, r, 1);
    glVertexPointer(2, GL_FLOAT, 0, disc());
    gl_draw_arrays(GL_TRIANGLE_FAN, 0, disc_vertices);
    gl_pop_matrix();
}

// A rectangle with half-discs at both ends of its long axis, in the current
// colour. r is half the thickness across the long axis.
void draw_stadium(const t_rect &r, bool horizontal)
{
    // The discs are centred half a thickness inside each end, so the shape never reaches past r as
    // long as its long axis is at least as long as it is thick.
    if (horizontal) {
        const float rad = (r.y1 - r.y0) / 2, cy = (r.y0 + r.y1) / 2;
        t_rect(r.x0 + rad, r.y0, r.x1 - rad, r.y1).fill();
        draw_disc(r.x0 + rad, cy, rad);
        draw_disc(r.x1 - rad, cy, rad);
    } else {
        const float rad = (r.x1 - r.x0) / 2, cx = (r.x0 + r.x1) / 2;
        t_rect(r.x0, r.y0 + rad, r.x1, r.y1 - rad).fill();
        draw_disc(cx, r.y0 + rad, rad);
        draw_disc(cx, r.y1 - rad, rad);
    }
}

}  // namespace

kro_scrollbar *kro_scrollbar::wheel_target()
{
    return wheel;
}

kro_scrollbar::kro_scrollbar()
{
    kro_eventdispatcher::subscribe(this);
}

kro_scrollbar::~kro_scrollbar()
{
    try {
        kro_eventdispatcher::unsubscribe(this);
    } catch (...) {
        log_message("kro_scrollbar::~kro_scrollbar: cannot leave the event dispatcher");
    }
    wheel = nullptr;
}

// The lower bound keeps the thumb large enough to grab: 50 visible of 1000 would be 0.05 and
// becomes 0.1. Content that fits completely gives 1.
void kro_scrollbar::set_extent(int visible, int total)
{
    if (visible <= 0 || total <= 0)
        return;
    visible_extent = static_cast<float>(visible);
    total_extent = static_cast<float>(total);
    thumb_fraction = visible_extent / total_extent;
    if (thumb_fraction > 1)
        thumb_fraction = 1;
    else if (thumb_fraction < 0.1f)
        thumb_fraction = 0.1f;
}

void kro_scrollbar::set_value(float v)
{
    if (std::isnan(v))
        return;
    // The thumb can only travel 1 - thumb_fraction of the track. With a fraction of 0.25, a press
    // at 0.2 and the pointer at 0.35, the result is 0.2 + 0.15 / 0.75 = 0.4. A fraction of 1 would
    // divide by zero.
    if (thumb_fraction != 1)
        v = press_point + (v - press_point) / (1 - thumb_fraction);
    kro_widget::set_value(v);
    if (command_target)
        tell_command_target(0, 0, 4.0f);
}

void kro_scrollbar::handle_event(wxMouseEvent &event)
{
    const int rotation = event.GetWheelRotation();
    // Mouse events that are not wheel turns have rotation 0 and end here.
    if (rotation == 0 || wheel != this)
        return;
    // Calls the base version because the step is already a value; this class's set_value would
    // take it for a pointer position and stretch it.
    kro_widget::set_value(get_value() + (rotation > 0 ? 0.1f : -0.1f));
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, 4.0f);
}

void kro_scrollbar::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    // Sent after the base class has handled the event, so the target gets the value as it stands
    // then.
    if (command_target)
        command_target->command(static_cast<float>(command_code), get_value(), 0, static_cast<float>(event.code));
    switch (event.code) {
    case mouse_press:
        press_point = pointer_fraction(event);
        break;
    case mouse_drag:
        widget_fader_start(get_fader(), show_clock_ms.load(), get_value(), pointer_fraction(event), 0, 0, 1);
        break;
    case mouse_release:
    case mouse_move:
        wheel = this;
        break;
    case mouse_pressed_elsewhere:
        // Gives up the wheel only if this bar holds it, so a press elsewhere does not take it from
        // another bar.
        if (wheel == this)
            wheel = nullptr;
        break;
    default:
        break;
    }
}

void kro_scrollbar::paint()
{
    const t_rgba c = gl_get_color();
    gl_translate(0, 0, 0.01);
    gl_set_color(col_clear);
    kro_widget::paint();

    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    // Measures the matrix scale across the bar: the y axis for a horizontal bar, the x axis for a
    // vertical one. Dividing by it makes p one pixel in the bar's own units, and a scale of 0
    // falls back to 1.
    const double scale = horizontal ? std::hypot(m[4], m[5]) : std::hypot(m[0], m[1]);
    const float p = static_cast<float>(ui_units_per_pixel() / (scale > 0 ? scale : 1.0));

    const float w = bbox.x2 - bbox.x1, h = bbox.y2 - bbox.y1;
    t_rect track(bbox.x1, bbox.y1, bbox.x2, bbox.y2);
    if (horizontal) {
        // Makes the track 12 pixels thick whatever the box height. For a box 20 pixels high grow
        // is -4, so each side moves in by 4.
        const float grow = (12 * p - h) / 2;
        track.y0 -= grow;
        track.y1 += grow;
    } else {
        const float grow = (12 * p - w) / 2;
        track.x0 -= grow;
        track.x1 += grow;
    }
    const float r = 6 * p;

    gl_set_color(c);
    // The pressed test keeps the thumb dark while a drag leads the pointer off the bar.
    const float shade = (is_mouse_over() || kro_must(widget_registry, "widget registry").pressed.points_at(this)) ? 0.4f : 0.7f;
    const t_rgba k{c.r * shade, c.g * shade, c.b * shade, 1.0f};

    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    draw_stadium(track, horizontal);
    gl_pop_matrix();

    gl_translate(0, 0, 0.01);
    if (visible_extent != 0) {
        gl_push_matrix();
        gl_set_color(k);
        // With value 0.5 and a fraction of 0.25 the thumb starts at 0.375 of the track and ends at
        // 0.625; at value 1 it ends exactly at the track's end. The p below leaves a one-pixel
        // rim.
        const float along = static_cast<float>(value) * (1 - thumb_fraction);
        t_rect thumb = track;
        if (horizontal) {
            const float length = track.x1 - track.x0;
            const float s = track.x0 + length * along;
            thumb = t_rect(s + p, track.y0 + p, s + length * thumb_fraction - p, track.y1 - p);
        } else {
            const float length = track.y1 - track.y0;
            const float s = track.y0 + length * along;
            thumb = t_rect(track.x0 + p, s + p, track.x1 - p, s + length * thumb_fraction - p);
        }
        draw_stadium(thumb, horizontal);
        gl_pop_matrix();
    } else {
        // Until set_extent has accepted a size there is no thumb length to show, so a line marks
        // the value. It runs between the centres of the two end discs.
        gl_capability_guard smooth(GL_LINE_SMOOTH, true);
        gl_set_color(col_attrib_reset);
        float line[4];
        if (horizontal) {
            const float x = bbox.x1 + r + (w - 2 * r) * static_cast<float>(value);
            line[0] = line[2] = x;
            line[1] = bbox.y1 + 0.2f * h;
            line[3] = bbox.y2 - 0.2f * h;
        } else {
            const float y = bbox.y1 + r + (h - 2 * r) * static_cast<float>(value);
            line[1] = line[3] = y;
            line[0] = bbox.x1 + 0.2f * w;
            line[2] = bbox.x2 - 0.2f * w;
        }
        glVertexPointer(2, GL_FLOAT, 0, line);
        gl_draw_arrays(GL_LINES, 0, 2);
    }
    // Takes back the three lifts of 0.01 made above, so the caller's depth is unchanged.
    gl_translate(0, 0, -0.03);
}
