#pragma once
// UI units, rectangles and quad drawing. The main canvas is always 17 UI
// units wide, with the origin at its lower-left corner and y growing upward;
// a UI unit is canvas_width / 17 pixels on both axes.
#include <functional>

#include "core/kro_glstate.h"

class TiXmlElement;

// A rectangle by two corners (normally x0 <= x1, y0 <= y1), in UI units or
// pixels as the user decides.
struct t_rect {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;

    t_rect() = default;
    t_rect(float x0, float y0, float x1, float y1) : x0(x0), y0(y0), x1(x1), y1(y1) {}

    void clear();
    // Moves the rectangle so that its centre lands on its former first corner.
    void center_on_first_corner();
    // Rectangles that only touch intersect.
    bool intersects(const t_rect &other) const;
    bool equals(const t_rect &other) const;  // exact
    bool differs(const t_rect &other) const;
    void multiply(const t_rect &other);  // coordinate by coordinate
    void inset(float d);
    void normalize_to_origin();
    void unite(const t_rect &other);
    t_rect as_origin_size() const;  // (x0, y0, width, height)
    // The overlap, or all zero when the two lie apart.
    t_rect intersection(const t_rect &other) const;

    // Draw in the current colour (the outline also in the current line width).
    void fill() const;
    void outline() const;
};

// The argument record of gl_draw_quad.
struct t_quad {
    float x0, y0, x1, y1;  // corners
    float s0, t0, s1, t1;  // texture coordinates of the first and opposite corner
    unsigned texture;      // 0: whatever 2D texture is bound
    bool outline;
    float r, g, b, a;  // fill colour
};

struct t_point2d {
    double x, y;
};

struct t_pixel {
    int x, y;
};

// --- UI units
double ui_units_per_pixel();
double pixels_per_ui_unit();
t_point2d pixels_to_ui_units(double x, double y);  // both axes by the width

// --- mouse. The window system is asked at most once per frame (when
// frame_counter has advanced), and not at all before the first frame.
t_pixel gl_mouse_position_raw();          // canvas client pixels, y downward
t_pixel gl_mouse_position();              // y upward, as GL
t_point2d mouse_position_in_ui_units();   // y upward
t_point2d mouse_screen_position();

// Installed by the main canvas: the mouse position mapped into its client
// pixels (y downward), and the position on the screen. Unset, both are (0, 0).
void ui_set_mouse_source(std::function<t_pixel()> client_position, std::function<t_point2d()> screen_position);

// --- modifier keys. While the canvas handles an input event, Shift and
// Control as that event saw them: a slow frame that handles a release after
// the key already went up still sees what the operator held. Outside an
// event, as the keyboard is now.
bool ui_shift_down();
bool ui_control_down();
class ui_event_modifiers_scope {
public:
    ui_event_modifiers_scope(bool shift, bool control);
    ~ui_event_modifiers_scope();
    ui_event_modifiers_scope(const ui_event_modifiers_scope &) = delete;
    ui_event_modifiers_scope &operator=(const ui_event_modifiers_scope &) = delete;

private:
    bool was_set, was_shift, was_control;
};

// The output picture's size in pixels, installed by the application object;
// unset, it is 400 x 300.
void ui_set_output_size_source(std::function<void(int &width, int &height)> source);

// --- quads and shapes. Client-side vertex arrays; the vertex array client
// state is expected on (the start-up defaults switch it on once). Corners go
// (x0, y0), (x0, y1), (x1, y1), (x1, y0).
void gl_draw_quad(t_quad quad);
void gl_draw_textured_quad_outlined(float x0, float y0, float x1, float y1, double s1, double t1, unsigned texture,
                                    bool outline, float r, float g, float b, float a);
void gl_draw_textured_quad_uv(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1,
                              unsigned texture);
void gl_draw_textured_quad(float x0, float y0, float x1, float y1, double s1, double t1, unsigned texture);
// The texture with the output picture's aspect ratio, fitted and centred in
// the rectangle above a strip of the given height along its lower edge.
void gl_draw_texture_fitted(unsigned texture, float strip, float s1, float t1, const t_rect &rectangle);
// The square (lo, lo)-(hi, hi) with coordinates (0, 0)-(s, t) on texture units 0 … units - 1.
void gl_draw_fan_multitex(int units, float s, float t, float lo, float hi);
// A point marker with a circle around it at the current origin.
void gl_draw_marker_circle(float radius, int segments);

// --- colours
// Hue in degrees 0 … 360, saturation and value 0 … 1.
void rgb_to_hsv(double r, double g, double b, double &hue, double &saturation, double &value);
void hsv_to_rgb(double hue, double saturation, double value, double &r, double &g, double &b);
// Appends <color r= g= b= a=/> to parent.
void color_to_xml(const t_rgba &color, TiXmlElement *parent);
// Reads r, g, b, a of the element; a missing r, g or b reads as 0, a missing a as 1.
t_rgba color_from_xml(const TiXmlElement *element);
