/*
 * Draws rectangles, textured quads and markers through OpenGL, and supplies the geometry, mouse,
 * colour and modifier-key helpers around them. The textured-quad functions all end in
 * gl_draw_quad; like the rectangle fill and outline, it first offers its vertices to the open draw
 * batch and draws directly when they are not taken. Mouse position and picture size come from
 * callbacks that must be installed first; until then fallback values apply. The mouse position is
 * cached per frame, and modifier keys can be overridden for the span of a scope object.
 */
#include "core/kro_rect.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <tinyxml.h>
#include <wx/utils.h>

#include "core/kro_drawbatch.h"
#include "core/kro_framestate.h"

namespace {

// The sources stay empty until the ui_set functions fill them, and each reader tests its source
// before calling it.
struct mouse_cache {
    t_pixel position{0, 0};
    int frame = 0;
    std::function<t_pixel()> client_source;
    std::function<t_point2d()> screen_source;
    std::function<void(int &, int &)> output_size_source;
};

mouse_cache &ui()
{
    static mouse_cache *m = new mouse_cache();  // lives until exit
    return *m;
}

// Corners in the drawing order of every quad of the system.
void corners(float x0, float y0, float x1, float y1, float out[8])
{
    const float v[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
    std::copy(v, v + 8, out);
}

void draw_vertices(GLenum primitive, const float *vertices, int count)
{
    // glVertexPointer keeps only the address, so the caller's array must stay alive until the draw
    // call below has read it.
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    gl_draw_arrays(primitive, 0, count);
}

// Queues a textured quad of the given (or else the bound) 2D texture into an
// open draw batch, which draws with an identity texture matrix: only when
// the matrix is one.
bool queue_textured_fan(const float *v, const float *tc, unsigned texture)
{
    if (!draw_batch_open())
        return false;
    double m[16];
    glGetDoublev(GL_TEXTURE_MATRIX, m);
    // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix. The comparison is exact, so even
    // a tiny offset sends the quad down the direct path.
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0 : 0.0))
            return false;
    // Texture 0 means whatever is bound now. The batch needs a concrete name, so the binding is
    // looked up, and with nothing bound the quad is not queued.
    GLint bound = 0;
    if (texture == 0)
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    const unsigned drawn = texture != 0 ? texture : unsigned(bound);
    return drawn != 0 && draw_batch_add(batch_primitive::fan, v, 4, nullptr, tc, drawn);
}

}  // namespace

// --- t_rect

void t_rect::clear() { x0 = y0 = x1 = y1 = 0.0f; }

// Shifts the rectangle by half its size so that its centre lands on the old first corner: (2, 2,
// 6, 4) becomes (0, 1, 4, 3), centred on (2, 2).
void t_rect::center_on_first_corner()
{
    float hw = (x1 - x0) * 0.5f, hh = (y1 - y0) * 0.5f;
    x0 -= hw;
    x1 -= hw;
    y0 -= hh;
    y1 -= hh;
}

// Rectangles that merely touch at an edge count as intersecting. The test expects x0 <= x1 and y0
// <= y1 in both.
bool t_rect::intersects(const t_rect &o) const { return !(x0 > o.x1 || o.x0 > x1 || y0 > o.y1 || o.y0 > y1); }

bool t_rect::equals(const t_rect &o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }

bool t_rect::differs(const t_rect &o) const { return !equals(o); }

void t_rect::multiply(const t_rect &o)
{
    x0 *= o.x0;
    y0 *= o.y0;
    x1 *= o.x1;
    y1 *= o.y1;
}

void t_rect::inset(float d)
{
    x0 += d;
    y0 += d;
    x1 -= d;
    y1 -= d;
}

// Moves the smaller coordinate of each axis to 0 and keeps the corner order: (5, 1, 2, 3) becomes
// (3, 0, 0, 2).
void t_rect::normalize_to_origin()
{
    float mx = std::min(x0, x1), my = std::min(y0, y1);
    x0 -= mx;
    x1 -= mx;
    y0 -= my;
    y1 -= my;
}

void t_rect::unite(const t_rect &o)
{
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
}

// The result holds width and height in its second corner: (2, 3, 6, 8) gives (2, 3, 4, 5).
t_rect t_rect::as_origin_size() const { return t_rect(x0, y0, x1 - x0, y1 - y0); }

t_rect t_rect::intersection(const t_rect &o) const
{
    // Disjoint rectangles give a default t_rect; touching ones pass and give a result of zero
    // width or height.
    if (x0 > o.x1 || x1 < o.x0 || y0 > o.y1 || y1 < o.y0)
        return t_rect();
    return t_rect(std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1));
}

void t_rect::fill() const
{
    float v[8];
    corners(x0, y0, x1, y1, v);
    if (!draw_batch_add(batch_primitive::fan, v, 4))
        draw_vertices(GL_TRIANGLE_FAN, v, 4);
}

void t_rect::outline() const
{
    float v[8];
    corners(x0, y0, x1, y1, v);
    if (!draw_batch_add(batch_primitive::loop, v, 4))
        draw_vertices(GL_LINE_LOOP, v, 4);
}

// --- UI units and mouse

double ui_units_per_pixel() { return 17.0 / canvas_width; }
double pixels_per_ui_unit() { return canvas_width / 17.0; }

// The canvas is 17 units wide. Both axes divide by the width, so a unit has the same length in
// pixels either way.
t_point2d pixels_to_ui_units(double x, double y) { return t_point2d{x * 17.0 / canvas_width, y * 17.0 / canvas_width}; }

t_pixel gl_mouse_position_raw()
{
    mouse_cache &m = ui();
    int frame = frame_counter.load();
    // The source is asked once per new frame number, so all readers within a frame see the same
    // position. Without a source the last position stays.
    if (frame != m.frame) {
        m.frame = frame;
        if (m.client_source)
            m.position = m.client_source();
    }
    return m.position;
}

t_pixel gl_mouse_position()
{
    t_pixel raw = gl_mouse_position_raw();
    // Flips y to count from the bottom edge: on a canvas 600 high, raw y 100 becomes 500.
    return t_pixel{raw.x, canvas_height - raw.y};
}

t_point2d mouse_position_in_ui_units()
{
    t_pixel raw = gl_mouse_position_raw();
    return t_point2d{raw.x * 17.0 / canvas_width, (canvas_height - raw.y) * 17.0 / canvas_width};
}

t_point2d mouse_screen_position()
{
    const mouse_cache &m = ui();
    return m.screen_source ? m.screen_source() : t_point2d{0.0, 0.0};
}

void ui_set_mouse_source(std::function<t_pixel()> client_position, std::function<t_point2d()> screen_position)
{
    ui().client_source = std::move(client_position);
    ui().screen_source = std::move(screen_position);
}

void ui_set_output_size_source(std::function<void(int &, int &)> source)
{
    ui().output_size_source = std::move(source);
}

// --- quads

void gl_draw_quad(t_quad q)
{
    // The former texturing state is kept here and put back before the outline, which would
    // otherwise be drawn textured if texturing had been off.
    bool previous = gl_set_capability(GL_TEXTURE_2D, true);
    if (q.texture != 0)
        glBindTexture(GL_TEXTURE_2D, q.texture);
    gl_set_color(q.r, q.g, q.b, q.a);
    float v[8], tc[8];
    corners(q.x0, q.y0, q.x1, q.y1, v);
    corners(q.s0, q.t0, q.s1, q.t1, tc);
    if (!queue_textured_fan(v, tc, q.texture)) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, tc);
        draw_vertices(GL_TRIANGLE_FAN, v, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Unbinds to 0 rather than to the earlier texture, so a caller that relies on its own binding
    // must bind again. The colour is not restored either.
    if (q.texture != 0)
        glBindTexture(GL_TEXTURE_2D, 0);
    gl_set_capability(GL_TEXTURE_2D, previous);
    if (q.outline) {
        // The outline is shifted by 0.01 in z to separate it from the quad's own depth; the
        // opposite translation afterwards undoes the shift.
        gl_translate(0.0, 0.0, 0.01);
        gl_set_color(col_outline);
        t_rect(q.x0, q.y0, q.x1, q.y1).outline();
        gl_translate(0.0, 0.0, -0.01);
    }
}

void gl_draw_textured_quad_outlined(float x0, float y0, float x1, float y1, double s1, double t1, unsigned texture,
                                    bool outline, float r, float g, float b, float a)
{
    gl_draw_quad(t_quad{x0, y0, x1, y1, 0.0f, 0.0f, static_cast<float>(s1), static_cast<float>(t1), texture, outline,
                        r, g, b, a});
}

void gl_draw_textured_quad_uv(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1,
                              unsigned texture)
{
    const t_rgba &c = col_quad_default;
    gl_draw_quad(t_quad{x0, y0, x1, y1, s0, t0, s1, t1, texture, false, c.r, c.g, c.b, c.a});
}

void gl_draw_textured_quad(float x0, float y0, float x1, float y1, double s1, double t1, unsigned texture)
{
    gl_draw_textured_quad_uv(x0, y0, x1, y1, 0.0f, 0.0f, static_cast<float>(s1), static_cast<float>(t1), texture);
}

void gl_draw_texture_fitted(unsigned texture, float strip, float s1, float t1, const t_rect &rectangle)
{
    float w = rectangle.x1 - rectangle.x0, h = rectangle.y1 - rectangle.y0;
    int picture_width = 400, picture_height = 300;
    if (ui().output_size_source)
        ui().output_size_source(picture_width, picture_height);
    // Also guards the divisions by the width and by f below; nothing is drawn for an empty
    // picture.
    if (picture_width <= 0 || picture_height <= 0)
        return;
    float f = static_cast<float>(picture_height) / static_cast<float>(picture_width);
    float qx0, qy0, qx1, qy1;
    // The longer side of the picture takes the rectangle's full extent. With 400x300 and w = 8, f
    // is 0.75 and the quad spans -4 to 4 by -3 to 3, centred on the origin for the translation
    // below.
    if (picture_width > picture_height) {
        qx0 = -w / 2;
        qx1 = w / 2;
        qy0 = -w * f / 2;
        qy1 = w * f / 2;
    } else {
        qy0 = -h / 2;
        qy1 = h / 2;
        qx0 = -h / (2 * f);
        qx1 = h / (2 * f);
    }
    gl_matrix_mode_modelview();
    gl_push_matrix();
    // Centres the quad in what is left of the rectangle above a band of height strip at y0.
    gl_translate(rectangle.x0 + w / 2, rectangle.y0 + strip + (h - strip) / 2, 0.0);
    float quad_height = qy1 - qy0;
    // Shrinks both axes alike when the quad is too tall: height 6 with 3 available gives s = 0.5,
    // which keeps the aspect ratio.
    if (quad_height > h - strip && quad_height > 0.0f) {
        float s = (h - strip) / quad_height;
        gl_scale(s, s, 1.0);
    }
    const t_rgba &c = col_quad_default;
    gl_draw_quad(t_quad{qx0, qy0, qx1, qy1, 0.0f, 0.0f, s1, t1, texture, true, c.r, c.g, c.b, c.a});
    // The mode is selected again so that the pop acts on the stack that was pushed, whatever mode
    // is current after the quad.
    gl_matrix_mode_modelview();
    gl_pop_matrix();
}

void gl_draw_fan_multitex(int units, float s, float t, float lo, float hi)
{
    float v[8], tc[8];
    corners(lo, lo, hi, hi, v);
    corners(0.0f, 0.0f, s, t, tc);
    glVertexPointer(2, GL_FLOAT, 0, v);
    // Every unit gets the same coordinates. Counting down leaves unit 0 as the active client unit,
    // which gl_draw_quad needs because it sets its texture coordinates without choosing a unit.
    for (int i = units - 1; i >= 0; --i) {
        glClientActiveTexture(GL_TEXTURE0 + i);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, tc);
    }
    gl_draw_arrays(GL_TRIANGLE_FAN, 0, 4);
    for (int i = units - 1; i >= 0; --i) {
        glClientActiveTexture(GL_TEXTURE0 + i);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

void gl_draw_marker_circle(float radius, int segments)
{
    // The larger dot and the ring use the caller's colour, the smaller dot on top uses col_marker;
    // hence the colour is saved here and put back before the ring.
    t_rgba remembered = gl_get_color();
    bool smoothing = gl_set_capability(GL_POINT_SMOOTH, true);
    const float origin[2] = {0.0f, 0.0f};
    glPointSize(5.0f);
    draw_vertices(GL_POINTS, origin, 1);
    gl_set_color(col_marker);
    glPointSize(3.0f);
    draw_vertices(GL_POINTS, origin, 1);
    gl_set_color(remembered);

    glLineWidth(3.0f);
    if (segments > 0) {
        std::vector<float> v(static_cast<size_t>(segments) * 2);
        for (int i = 0; i < segments; ++i) {
            // Sine gives x and cosine y, so the ring starts at (0, radius): 4 segments give (0,
            // r), (r, 0), (0, -r) and (-r, 0), up to rounding.
            float angle = static_cast<float>(i) / segments * 2.0f * 3.1415927f;
            v[2 * i] = std::sin(angle) * radius;
            v[2 * i + 1] = std::cos(angle) * radius;
        }
        draw_vertices(GL_LINE_LOOP, v.data(), segments);
    }
    glLineWidth(1.0f);
    gl_set_capability(GL_POINT_SMOOTH, smoothing);
}

// --- colours

void rgb_to_hsv(double r, double g, double b, double &hue, double &saturation, double &value)
{
    double max = std::max({r, g, b}), min = std::min({r, g, b});
    value = max;
    saturation = max == 0.0 ? 0.0 : 1.0 - min / max;
    // Grey has no hue and gets 0, which also avoids dividing by zero. Otherwise the largest
    // channel picks the base angle: (1, 0.5, 0) gives 30, and (1, 0, 0.5) gives -30 + 360 = 330.
    if (max == min)
        hue = 0.0;
    else if (max == r)
        hue = 60.0 * (g - b) / (max - min) + (g < b ? 360.0 : 0.0);
    else if (max == g)
        hue = 60.0 * (b - r) / (max - min) + 120.0;
    else
        hue = 60.0 * (r - g) / (max - min) + 240.0;
}

void hsv_to_rgb(double hue, double s, double v, double &r, double &g, double &b)
{
    double h = hue == 360.0 ? 0.0 : hue / 60.0;
    double i = std::floor(h);
    double f = h - i;
    // Hue 210, s 0.5, v 0.8 gives h = 3.5, sector 3 and f = 0.5, so p = 0.4 and q = 0.6, and the
    // result is (0.4, 0.6, 0.8).
    double p = (1.0 - s) * v, q = (1.0 - s * f) * v, w = (1.0 - s * (1.0 - f)) * v;
    // A hue outside 0 … 360 wraps onto the six sectors instead of leaving the result unset.
    int sector = static_cast<int>(i) % 6;
    // The remainder keeps the sign in C++: hue -30 gives sector -1, which becomes 5, the same as
    // for 330.
    if (sector < 0)
        sector += 6;
    switch (sector) {
    case 0: r = v, g = w, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = w; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = w, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
}

void color_to_xml(const t_rgba &color, TiXmlElement *parent)
{
    TiXmlElement element("color");
    element.SetDoubleAttribute("r", color.r);
    element.SetDoubleAttribute("g", color.g);
    element.SetDoubleAttribute("b", color.b);
    element.SetDoubleAttribute("a", color.a);
    // InsertEndChild stores a copy, so the local element may go out of scope.
    parent->InsertEndChild(element);
}

t_rgba color_from_xml(const TiXmlElement *element)
{
    // A query leaves its variable alone when the attribute is missing or not a number, so these
    // defaults give opaque black. The element itself must not be null.
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
    element->QueryDoubleAttribute("r", &r);
    element->QueryDoubleAttribute("g", &g);
    element->QueryDoubleAttribute("b", &b);
    element->QueryDoubleAttribute("a", &a);
    return t_rgba{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
}

// --- modifier keys

namespace {

// While set is false the two flags are ignored and the live keyboard state is asked instead.
struct event_modifiers {
    bool set = false;
    bool shift = false;
    bool control = false;
};

event_modifiers &current_modifiers()
{
    static event_modifiers m;  // GUI thread only
    return m;
}

}  // namespace

bool ui_shift_down()
{
    const event_modifiers &m = current_modifiers();
    return m.set ? m.shift : wxGetKeyState(WXK_SHIFT);
}

bool ui_control_down()
{
    const event_modifiers &m = current_modifiers();
    return m.set ? m.control : wxGetKeyState(WXK_CONTROL);
}

// Saves the previous override, including whether there was one, so scopes can nest. They must end
// in reverse order of creation, or an older state would overwrite a newer one.
ui_event_modifiers_scope::ui_event_modifiers_scope(bool shift, bool control)
{
    event_modifiers &m = current_modifiers();
    was_set = m.set;
    was_shift = m.shift;
    was_control = m.control;
    m = event_modifiers{true, shift, control};
}

ui_event_modifiers_scope::~ui_event_modifiers_scope()
{
    current_modifiers() = event_modifiers{was_set, was_shift, was_control};
}
