#include "core/kro_drawbatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "core/kro_glstate.h"

namespace {

// One queued vertex: clip coordinates, colour, texture coordinates.
struct batch_vertex {
    float x, y, z, w;
    float r, g, b, a;
    float s, t;
};

// The columns x0 … x1 and rows y0 … y1 of window pixels a primitive may set.
struct pixel_box {
    double x0, y0, x1, y1;
    bool touches(const pixel_box &o) const { return !(x0 > o.x1 || o.x0 > x1 || y0 > o.y1 || o.y0 > y1); }
};

// A little more than the rasteriser's sub-pixel step, so that rounding never
// makes two primitives look apart when they share a pixel.
constexpr double snap_slack = 1.0 / 64;

// Pixels whose centres lie in [lo - reach, hi + reach] on one axis; a filled
// area reaches 0, a line half its width and half a pixel.
void pixel_span(double lo, double hi, double reach, double &first, double &last)
{
    first = std::ceil(lo - reach - 0.5 - snap_slack);
    last = std::floor(hi + reach - 0.5 + snap_slack);
}

bool is_lines(batch_primitive p)
{
    return p == batch_primitive::loop || p == batch_primitive::lines || p == batch_primitive::strip;
}

// The state a run is drawn in; the flush sets it for each run.
struct batch_key {
    batch_primitive primitive;
    GLuint texture;
    float line_width;  // lines and loops only
    bool depth_test;
    bool scissor_test;
    GLint scissor[4];  // when scissor_test
    // Lines whose pixels the cells do not give keep their own vertices and
    // GL's matrices as they were, and are drawn with those: the same pixels
    // as the caller's own draw.
    bool own_matrices = false;
    GLfloat projection[16] = {}, modelview[16] = {};
    bool operator==(const batch_key &o) const
    {
        const bool lines = is_lines(primitive);
        return primitive == o.primitive && texture == o.texture && (!lines || line_width == o.line_width) &&
               depth_test == o.depth_test && scissor_test == o.scissor_test &&
               (!scissor_test || std::equal(scissor, scissor + 4, o.scissor)) && own_matrices == o.own_matrices &&
               (!own_matrices || (std::equal(projection, projection + 16, o.projection) &&
                                  std::equal(modelview, modelview + 16, o.modelview)));
    }
};

struct batch_run {
    batch_key key;
    std::vector<GLuint> indices;
    std::vector<pixel_box> boxes;
    pixel_box bounds;  // of all boxes
};

constexpr GLuint restart_index = 0xFFFFFFFFu;
// How far back a primitive looks for a run of its kind.
constexpr size_t run_lookback = 16;

struct batch_queue {
    int depth = 0;
    bool flushing = false;
    long epoch = 0;  // state changes and flushes so far
    std::vector<batch_vertex> vertices;
    std::vector<batch_run> runs;
    std::vector<GLuint> indices;  // the runs' indices end to end, at the flush
};

// Lives until exit: the GL objects belong to the context and go with it.
batch_queue &queue()
{
    static batch_queue *q = new batch_queue();
    return *q;
}

GLenum gl_mode(batch_primitive p)
{
    switch (p) {
    case batch_primitive::fan: return GL_TRIANGLE_FAN;
    case batch_primitive::loop: return GL_LINE_LOOP;
    case batch_primitive::lines: return GL_LINES;
    case batch_primitive::strip: return GL_LINE_STRIP;
    case batch_primitive::triangles: return GL_TRIANGLES;
    default: return GL_QUADS;
    }
}

GLint get_integer(GLenum pname)
{
    GLint value = 0;
    glGetIntegerv(pname, &value);
    return value;
}

// Whether the current state is one that a flush reproduces for the primitive.
bool plain_state(GLuint texture)
{
    if (get_integer(GL_CURRENT_PROGRAM) != 0 || get_integer(GL_ACTIVE_TEXTURE) != GL_TEXTURE0)
        return false;
    if (glIsEnabled(GL_TEXTURE_RECTANGLE_ARB))
        return false;
    return texture != 0 || !glIsEnabled(GL_TEXTURE_2D);
}

void multiply(const double *a, const double *b, double *out)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double v = 0;
            for (int k = 0; k < 4; ++k)
                v += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = v;
        }
}

// Cuts groups of four vertices that are axis-aligned rectangles in window
// pixels (w = 1), with every attribute affine over the rectangle, to the
// scissor box (x, y, width, height); rectangles outside it are dropped. False,
// with nothing changed, when a group is not such a rectangle.
bool cut_to_scissor(std::vector<batch_vertex> &v, std::vector<double> &px, std::vector<double> &py,
                    const GLint scissor[4], const gl_box &viewport)
{
    const size_t n = v.size();
    if (n % 4 != 0)
        return false;
    constexpr int fields = int(sizeof(batch_vertex) / sizeof(float));
    auto field = [](batch_vertex &vertex, int k) -> float & { return (&vertex.x)[k]; };
    const double sx0 = scissor[0], sy0 = scissor[1], sx1 = sx0 + scissor[2], sy1 = sy0 + scissor[3];
    // corner[g][ix + 2 * iy]: the vertex at that corner of group g.
    std::vector<std::array<size_t, 4>> corners(n / 4);
    for (size_t g = 0; g < n / 4; ++g) {
        const size_t b = 4 * g;
        const double x0 = std::min({px[b], px[b + 1], px[b + 2], px[b + 3]});
        const double x1 = std::max({px[b], px[b + 1], px[b + 2], px[b + 3]});
        const double y0 = std::min({py[b], py[b + 1], py[b + 2], py[b + 3]});
        const double y1 = std::max({py[b], py[b + 1], py[b + 2], py[b + 3]});
        int seen = 0;
        for (size_t i = b; i < b + 4; ++i) {
            if (v[i].w != 1.0f || (px[i] != x0 && px[i] != x1) || (py[i] != y0 && py[i] != y1))
                return false;
            const int at = (px[i] == x1 ? 1 : 0) + (py[i] == y1 ? 2 : 0);
            seen |= 1 << at;
            corners[g][size_t(at)] = i;
        }
        if (x0 == x1 || y0 == y1) {
            corners[g] = {n, n, n, n};  // no area, no pixels: dropped below
            continue;
        }
        if (seen != 15)
            return false;
        for (int k = 0; k < fields; ++k) {
            const double a = field(v[corners[g][0]], k), d = field(v[corners[g][3]], k);
            const double bx = field(v[corners[g][1]], k), by = field(v[corners[g][2]], k);
            if (std::abs(a + d - bx - by) > 1e-6 * (1 + std::abs(a) + std::abs(d)))
                return false;
        }
    }
    std::vector<batch_vertex> kept;
    std::vector<double> kept_x, kept_y;
    for (size_t g = 0; g < n / 4; ++g) {
        if (corners[g][0] == n)
            continue;
        batch_vertex c00 = v[corners[g][0]], c10 = v[corners[g][1]], c01 = v[corners[g][2]];
        const double x0 = px[corners[g][0]], x1 = px[corners[g][3]], y0 = py[corners[g][0]], y1 = py[corners[g][3]];
        const double nx0 = std::max(x0, sx0), nx1 = std::min(x1, sx1), ny0 = std::max(y0, sy0), ny1 = std::min(y1, sy1);
        if (nx0 >= nx1 || ny0 >= ny1)
            continue;
        const bool inside = nx0 == x0 && nx1 == x1 && ny0 == y0 && ny1 == y1;
        for (size_t i = 4 * g; i < 4 * g + 4; ++i) {
            batch_vertex out = v[i];
            double wx = px[i], wy = py[i];
            if (!inside) {
                wx = px[i] == x1 ? nx1 : nx0;
                wy = py[i] == y1 ? ny1 : ny0;
                const double fx = (wx - x0) / (x1 - x0), fy = (wy - y0) / (y1 - y0);
                for (int k = 0; k < fields; ++k) {
                    const double a = field(c00, k);
                    field(out, k) = float(a + (field(c10, k) - a) * fx +
                                          (field(c01, k) - a) * fy);
                }
                out.x = float((wx - viewport.x) / viewport.width * 2 - 1);
                out.y = float((wy - viewport.y) / viewport.height * 2 - 1);
                out.w = 1.0f;
            }
            kept.push_back(out);
            kept_x.push_back(wx);
            kept_y.push_back(wy);
        }
    }
    v = std::move(kept);
    px = std::move(kept_x);
    py = std::move(kept_y);
    return true;
}

// Segments of 1-pixel lines become the quads of the pixels the line
// rasteriser sets, so that outlines and fills share one run of triangles.
// Which pixels those are is the rasteriser's own matter (Mesa's software
// rasteriser follows the diamond-exit rule loosely: it shifts the line's ends
// by its own tests and covers the pixel centres inside a one-pixel-wide quad
// around the shifted line), so line_quad models that setup step for step in
// single precision, in the rasteriser's pixel frame (rows downward in a
// window, upward in a framebuffer object), and quad_pixels its coverage. A
// segment along an axis becomes the rectangle of its pixels, its edges
// between pixel centres; a slanted one the line's own quad, whose corners the
// rasteriser snaps to the same points. A segment whose pixels would change
// when an end moved by less than the rounding of the viewport transform is
// left to its caller, who draws it as a line.
struct cell {
    double x[4], y[4];  // window pixels, corners in order round the quad
};

int subpixel_snap(float a) { return int(std::lround(256.0f * a)); }
bool sign_of(float x) { return x >= 0; }
float fraction(float f) { return f - std::floor(f); }

// The quad a 1-pixel line from (x1, y1) to (x2, y2) covers, in the
// rasteriser's frame and its fixed point (1/256 pixel, pixel centres on
// whole multiples of 256): corners in x[4], y[4], in the order its edge
// planes take them.
void line_quad(float x1, float y1, float x2, float y2, int x[4], int y[4])
{
    const float dx = x1 - x2, dy = y1 - y2;
    const float x1diff = x1 - std::floor(x1) - 0.5f, y1diff = y1 - std::floor(y1) - 0.5f;
    float x2diff = x2 - std::floor(x2) - 0.5f, y2diff = y2 - std::floor(y2) - 0.5f;
    float x_offset = 0, y_offset = 0, x_offset_end = 0, y_offset_end = 0;
    bool draw_start = false, draw_end = false;
    if (std::abs(dx) >= std::abs(dy)) {  // mostly along x
        const float dydx = dy / dx;
        if (y2diff == -0.5f && dy < 0.0f)
            y2diff = 0.5f;
        if (std::abs(x1diff) + std::abs(y1diff) < 0.5f)
            draw_start = true;
        else if (sign_of(x1diff) == sign_of(-dx))
            draw_start = false;
        else if (sign_of(-y1diff) != sign_of(dy))
            draw_start = true;
        else {
            const float cross = fraction(y1) + x1diff * dydx;
            draw_start = cross < 1.0f && cross > 0.0f;
        }
        if (std::abs(x2diff) + std::abs(y2diff) < 0.5f)
            draw_end = false;
        else if (sign_of(x2diff) != sign_of(-dx))
            draw_end = false;
        else if (sign_of(-y2diff) == sign_of(dy))
            draw_end = true;
        else {
            const float cross = fraction(y2) + x2diff * dydx;
            draw_end = cross < 1.0f && cross > 0.0f;
        }
        float ax = x1, ay = y1, bx = x2, by = y2;
        const bool will_start = sign_of(-x1diff) != sign_of(dx);
        const bool will_end = sign_of(x2diff) == sign_of(-dx) || x2diff == 0;
        if (dx < 0.0f) {
            std::swap(ax, bx);
            std::swap(ay, by);
            if (will_start != draw_start) {
                x_offset_end = -x1diff - 0.5f;
                y_offset_end = x_offset_end * dydx;
            }
            if (will_end != draw_end) {
                x_offset = -x2diff - 0.5f;
                y_offset = x_offset * dydx;
            }
        } else {
            if (will_start != draw_start) {
                x_offset = -x1diff + 0.5f;
                y_offset = x_offset * dydx;
            }
            if (will_end != draw_end) {
                x_offset_end = -x2diff + 0.5f;
                y_offset_end = x_offset_end * dydx;
            }
        }
        x[0] = x[3] = subpixel_snap(ax + x_offset - 0.5f);
        x[1] = x[2] = subpixel_snap(bx + x_offset_end - 0.5f);
        y[0] = subpixel_snap(ay + y_offset - 0.5f) - 128;
        y[1] = subpixel_snap(by + y_offset_end - 0.5f) - 128;
        y[2] = subpixel_snap(by + y_offset_end - 0.5f) + 128;
        y[3] = subpixel_snap(ay + y_offset - 0.5f) + 128;
    } else {  // mostly along y
        const float dxdy = dx / dy;
        if (x2diff == -0.5f && dx < 0.0f)
            x2diff = 0.5f;
        if (std::abs(x1diff) + std::abs(y1diff) < 0.5f)
            draw_start = true;
        else if (sign_of(-y1diff) == sign_of(dy))
            draw_start = false;
        else if (sign_of(x1diff) != sign_of(-dx))
            draw_start = true;
        else {
            const float cross = fraction(x1) + y1diff * dxdy;
            draw_start = cross < 1.0f && cross > 0.0f;
        }
        if (std::abs(x2diff) + std::abs(y2diff) < 0.5f)
            draw_end = false;
        else if (sign_of(-y2diff) != sign_of(dy))
            draw_end = false;
        else if (sign_of(x2diff) == sign_of(-dx))
            draw_end = true;
        else {
            const float cross = fraction(x2) + y2diff * dxdy;
            draw_end = cross < 1.0f && cross >= 0.0f;
        }
        float ax = x1, ay = y1, bx = x2, by = y2;
        const bool will_start = sign_of(y1diff) == sign_of(dy);
        const bool will_end = sign_of(-y2diff) == sign_of(dy) || y2diff == 0;
        if (dy > 0.0f) {
            std::swap(ax, bx);
            std::swap(ay, by);
            if (will_start != draw_start) {
                y_offset_end = -y1diff + 0.5f;
                x_offset_end = y_offset_end * dxdy;
            }
            if (will_end != draw_end) {
                y_offset = -y2diff + 0.5f;
                x_offset = y_offset * dxdy;
            }
        } else {
            if (will_start != draw_start) {
                y_offset = -y1diff - 0.5f;
                x_offset = y_offset * dxdy;
            }
            if (will_end != draw_end) {
                y_offset_end = -y2diff - 0.5f;
                x_offset_end = y_offset_end * dxdy;
            }
        }
        x[0] = subpixel_snap(ax + x_offset - 0.5f) - 128;
        x[1] = subpixel_snap(bx + x_offset_end - 0.5f) - 128;
        x[2] = subpixel_snap(bx + x_offset_end - 0.5f) + 128;
        x[3] = subpixel_snap(ax + x_offset - 0.5f) + 128;
        y[0] = y[3] = subpixel_snap(ay + y_offset - 0.5f);
        y[1] = y[2] = subpixel_snap(by + y_offset_end - 0.5f);
    }
}

// The pixels the quad covers, as (column, row) pairs in the rasteriser's
// frame: those whose centre lies inside all four edge planes, a centre on an
// edge inside for a left edge and for the top or bottom edge the fill
// convention names (bottom_edge: the edge of larger y, as in windows, rather
// than that of smaller y).
std::vector<std::array<int, 2>> quad_pixels(const int x[4], const int y[4], bool bottom_edge)
{
    int64_t dcdx[4], dcdy[4], c[4];
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        dcdy[i] = x[i] - x[j];
        dcdx[i] = y[i] - y[j];
        c[i] = dcdx[i] * x[i] - dcdy[i] * y[i];
        if (dcdx[i] < 0 || (dcdx[i] == 0 && (bottom_edge ? dcdy[i] < 0 : dcdy[i] > 0)))
            ++c[i];
    }
    auto first_at_or_after = [](int v) { return v >= 0 ? (v + 255) / 256 : -((-v) / 256); };
    const int i0 = first_at_or_after(std::min({x[0], x[1], x[2], x[3]}));
    const int i1 = first_at_or_after(std::max({x[0], x[1], x[2], x[3]}) + 1) - 1;
    const int j0 = first_at_or_after(std::min({y[0], y[1], y[2], y[3]}));
    const int j1 = first_at_or_after(std::max({y[0], y[1], y[2], y[3]}) + 1) - 1;
    std::vector<std::array<int, 2>> out;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            bool inside = true;
            for (int k = 0; k < 4 && inside; ++k)
                inside = c[k] - dcdx[k] * (256 * int64_t(i)) + dcdy[k] * (256 * int64_t(j)) > 0;
            if (inside)
                out.push_back({i, j});
        }
    return out;
}

// Whether the viewport transform gives v (window pixels, from the clip
// coordinate c at scale s) without rounding: then every order of its float
// operations gives it.
bool exact_in_float(double v, double c, double s)
{
    const double product = c * s;
    return double(float(product)) == product && v * 256 == std::floor(v * 256) && std::abs(v) < 65536;
}

// How far the rasteriser's single-precision window position of an end may be
// from ours.
constexpr double rounding_reach = 1.0 / 1024;

// The same for a quad whose edges run along the axes, as its first and last
// pixel (none when it covers none): the rows and columns whose centres lie
// within its edges.
std::vector<std::array<int, 2>> rectangle_pixels(const int x[4], const int y[4], bool bottom_edge)
{
    const int left = std::min({x[0], x[1], x[2], x[3]}), right = std::max({x[0], x[1], x[2], x[3]});
    const int top = std::min({y[0], y[1], y[2], y[3]}), bottom = std::max({y[0], y[1], y[2], y[3]});
    auto first_at_or_after = [](int v) { return v >= 0 ? (v + 255) / 256 : -((-v) / 256); };
    auto last_before = [&](int v) { return first_at_or_after(v) - 1; };
    const int i0 = first_at_or_after(left), i1 = last_before(right);
    const int j0 = bottom_edge ? last_before(top + 1) + 1 : first_at_or_after(top);
    const int j1 = bottom_edge ? last_before(bottom + 1) : last_before(bottom);
    if (i1 < i0 || j1 < j0)
        return {};
    return {{i0, j0}, {i1, j1}};
}

// Above this many pixels of a slanted line's box, counting its pixels
// costs more than the draw call it saves.
constexpr int64_t slanted_box_limit = 1024;

// The quad of the segment from a to b (window pixels px/py from clip x/y),
// when the rasteriser sets the same pixels for every position within the
// rounding of its ends; false when it does not, the segment is short, or a
// slanted one is long. window: drawn to the window (rows run downward in the
// rasteriser).
bool segment_cells(const batch_vertex &a, const batch_vertex &b, double ax, double ay, double bx, double by,
                   const gl_box &viewport, bool window, std::vector<cell> &out)
{
    if (a.w != 1.0f || b.w != 1.0f)
        return false;
    const bool horizontal = a.y == b.y, vertical = a.x == b.x;
    if (horizontal && vertical)
        return false;
    if (std::max(std::abs(bx - ax), std::abs(by - ay)) < 2)
        return false;
    if (!horizontal && !vertical && (std::abs(bx - ax) + 2) * (std::abs(by - ay) + 2) > slanted_box_limit)
        return false;
    // The rasteriser's frame: y downward in a window (any whole height does).
    const double sy = window ? -1 : 1;
    const double ends[4] = {ax, sy * ay, bx, sy * by};
    const bool exact[4] = {exact_in_float(ax, a.x, viewport.width / 2.0), exact_in_float(ay, a.y, viewport.height / 2.0),
                           exact_in_float(bx, b.x, viewport.width / 2.0), exact_in_float(by, b.y, viewport.height / 2.0)};
    int qx[4], qy[4];
    auto pixels = [&](int moved, double by_much) {
        float e[4];
        for (int k = 0; k < 4; ++k)
            e[k] = float(ends[k]);
        if (moved >= 0) {
            // Along an axis, the across coordinate is one value for both ends.
            const int across = horizontal ? 1 : vertical ? 0 : -1;
            if (across >= 0 && moved % 2 == across)
                e[across] = e[across + 2] = float(ends[across] + by_much);
            else
                e[moved] = float(ends[moved] + by_much);
        }
        int x[4], y[4];
        line_quad(e[0], e[1], e[2], e[3], x, y);
        if (moved < 0) {
            std::copy(x, x + 4, qx);
            std::copy(y, y + 4, qy);
        }
        return horizontal || vertical ? rectangle_pixels(x, y, window) : quad_pixels(x, y, window);
    };
    const std::vector<std::array<int, 2>> covered = pixels(-1, 0);
    for (int k = 0; k < 4; ++k) {
        if (exact[k])
            continue;
        if (pixels(k, rounding_reach) != covered || pixels(k, -rounding_reach) != covered)
            return false;
    }
    if (covered.empty())
        return true;
    cell q;
    if (horizontal || vertical) {
        // The pixels' rectangle, its edges between pixel centres.
        double x0 = covered.front()[0], y0 = covered.front()[1], x1 = covered.back()[0] + 1, y1 = covered.back()[1] + 1;
        if (window) {
            const double t = y0;
            y0 = -y1;
            y1 = -t;
        }
        q = cell{{x0, x1, x1, x0}, {y0, y0, y1, y1}};
    } else {
        // The line's own quad: the rasteriser snaps its corners to the same
        // points and covers the same pixels with the same edge rules.
        for (int k = 0; k < 4; ++k) {
            q.x[k] = qx[k] / 256.0 + 0.5;
            q.y[k] = sy * (qy[k] / 256.0 + 0.5);
        }
    }
    out.push_back(q);
    return true;
}

// Whether both faces are drawn filled (triangles stand for fans and quads
// only then: an outlined polygon shows its inner edges).
bool polygons_filled()
{
    GLint mode[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    return mode[0] == GL_FILL && mode[1] == GL_FILL;
}

// Replaces the queued vertices of a line primitive by the corners of its
// cells, four a cell, in window pixels (px, py) and clip coordinates; false,
// with nothing changed, when a segment is not one the cells give, changes
// colour (or, under the depth test, depth) along its length, or reaches out of
// the viewport or the depth range.
bool lines_as_cells(batch_primitive primitive, std::vector<batch_vertex> &v, std::vector<double> &px,
                    std::vector<double> &py, const gl_box &viewport, bool depth_test)
{
    const bool window = get_integer(GL_DRAW_FRAMEBUFFER_BINDING) == 0;
    const size_t n = v.size();
    std::vector<std::array<size_t, 2>> segments;
    if (primitive == batch_primitive::lines) {
        for (size_t i = 0; i + 1 < n; i += 2)
            segments.push_back({i, i + 1});
    } else {
        for (size_t i = 0; i + 1 < n; ++i)
            segments.push_back({i, i + 1});
        if (primitive == batch_primitive::loop && n > 1)
            segments.push_back({n - 1, 0});
    }
    for (size_t i = 0; i < n; ++i) {
        const double z = double(v[i].z) / v[i].w;
        if (px[i] < viewport.x || px[i] > viewport.x + viewport.width || py[i] < viewport.y ||
            py[i] > viewport.y + viewport.height || z < -1 || z > 1)
            return false;
    }
    std::vector<batch_vertex> out;
    std::vector<double> out_x, out_y;
    std::vector<cell> found;
    for (const auto &s : segments) {
        const batch_vertex &a = v[s[0]], &b = v[s[1]];
        if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a || (depth_test && a.z != b.z))
            return false;
        found.clear();
        if (!segment_cells(a, b, px[s[0]], py[s[0]], px[s[1]], py[s[1]], viewport, window, found))
            return false;
        for (const cell &c : found) {
            const double *xs = c.x, *ys = c.y;
            for (int k = 0; k < 4; ++k) {
                batch_vertex corner = a;
                corner.x = float((xs[k] - viewport.x) / viewport.width * 2 - 1);
                corner.y = float((ys[k] - viewport.y) / viewport.height * 2 - 1);
                corner.z = a.z / a.w;
                corner.w = 1.0f;
                out.push_back(corner);
                out_x.push_back(xs[k]);
                out_y.push_back(ys[k]);
            }
        }
    }
    v = std::move(out);
    px = std::move(out_x);
    py = std::move(out_y);
    return true;
}

// One client array of the default vertex array object, as the flush found
// it; the flush points it at its own vertices and puts it back after.
struct client_array {
    GLenum array, pointer_name, size_name, type_name, stride_name, buffer_name;
    GLboolean enabled = GL_FALSE;
    GLint size = 4, type = GL_FLOAT, stride = 0, buffer = 0;
    void *pointer = nullptr;

    void save()
    {
        enabled = glIsEnabled(array);
        glGetIntegerv(size_name, &size);
        glGetIntegerv(type_name, &type);
        glGetIntegerv(stride_name, &stride);
        glGetIntegerv(buffer_name, &buffer);
        glGetPointerv(pointer_name, &pointer);
    }
    void point(GLint n, GLsizei bytes, const void *data) const
    {
        if (array == GL_VERTEX_ARRAY)
            glVertexPointer(n, GL_FLOAT, bytes, data);
        else if (array == GL_COLOR_ARRAY)
            glColorPointer(n, GL_FLOAT, bytes, data);
        else
            glTexCoordPointer(n, GL_FLOAT, bytes, data);
        glEnableClientState(array);
    }
    void restore() const
    {
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
        if (array == GL_VERTEX_ARRAY)
            glVertexPointer(size, GLenum(type), stride, pointer);
        else if (array == GL_COLOR_ARRAY)
            glColorPointer(size, GLenum(type), stride, pointer);
        else
            glTexCoordPointer(size, GLenum(type), stride, pointer);
        if (!enabled)
            glDisableClientState(array);
    }
};

}  // namespace

draw_batch_scope::draw_batch_scope() { ++queue().depth; }

draw_batch_scope::~draw_batch_scope()
{
    batch_queue &q = queue();
    if (q.depth == 1)
        draw_batch_flush();
    --q.depth;
}

bool draw_batch_open() { return queue().depth > 0 && !queue().flushing; }

bool draw_batch_add(batch_primitive primitive, const float *xy, int count, const float *rgba, const float *st,
                    GLuint texture, const double *clip_matrix)
{
    batch_queue &q = queue();
    if (q.depth == 0 || q.flushing || count <= 0 || (texture != 0) != (st != nullptr) || !plain_state(texture))
        return false;

    double matrix[16];
    if (clip_matrix) {
        std::copy(clip_matrix, clip_matrix + 16, matrix);
    } else {
        double projection[16], modelview[16];
        gl_get_matrix(GL_PROJECTION_MATRIX, projection);
        gl_get_matrix(GL_MODELVIEW_MATRIX, modelview);
        multiply(projection, modelview, matrix);
    }
    const bool lines = is_lines(primitive);
    // Read from GL rather than from the state layer's records: the runs must
    // be drawn in the state the single draw would have met.
    batch_key key{primitive, texture, 1.0f, glIsEnabled(GL_DEPTH_TEST) == GL_TRUE,
                  glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, {0, 0, 0, 0}};
    if (lines)
        glGetFloatv(GL_LINE_WIDTH, &key.line_width);
    if (key.scissor_test)
        glGetIntegerv(GL_SCISSOR_BOX, key.scissor);

    const gl_box viewport = gl_get_viewport();
    const t_rgba colour = gl_get_color();
    std::vector<batch_vertex> queued;
    queued.reserve(static_cast<size_t>(count));
    std::vector<double> px(static_cast<size_t>(count)), py(static_cast<size_t>(count));
    bool bounded = true;
    for (int i = 0; i < count; ++i) {
        const double x = xy[2 * i], y = xy[2 * i + 1];
        const double cx = matrix[0] * x + matrix[4] * y + matrix[12];
        const double cy = matrix[1] * x + matrix[5] * y + matrix[13];
        const double cz = matrix[2] * x + matrix[6] * y + matrix[14];
        const double cw = matrix[3] * x + matrix[7] * y + matrix[15];
        const float *c = rgba ? rgba + 4 * i : &colour.r;
        queued.push_back(batch_vertex{float(cx), float(cy), float(cz), float(cw), c[0], c[1], c[2], c[3],
                                      st ? st[2 * i] : 0.0f, st ? st[2 * i + 1] : 0.0f});
        if (cw <= 0) {
            bounded = false;
            continue;
        }
        px[size_t(i)] = viewport.x + (cx / cw * 0.5 + 0.5) * viewport.width;
        py[size_t(i)] = viewport.y + (cy / cw * 0.5 + 0.5) * viewport.height;
    }
    // Filled primitives go into runs of triangles, and so do lines whose
    // pixels the cells above give; such a run holds fills and outlines in the
    // order they were drawn.
    const bool fill_mode = polygons_filled();
    bool cells = false;
    // Under the depth test a cell has the depth of its line only where the
    // line keeps one depth, and no polygon offset moves it.
    if (lines && texture == 0 && bounded && key.line_width < 1.5f && fill_mode && !glIsEnabled(GL_LINE_SMOOTH) &&
        !glIsEnabled(GL_LINE_STIPPLE) && !glIsEnabled(GL_CULL_FACE) &&
        !(key.depth_test && glIsEnabled(GL_POLYGON_OFFSET_FILL)))
        cells = lines_as_cells(primitive, queued, px, py, viewport, key.depth_test);
    // Other lines keep the caller's vertices and GL's own matrices: a line
    // queued in clip coordinates may round to other pixels than the same
    // line drawn from its own vertices.
    if (lines && !cells) {
        if (texture != 0 || !bounded || clip_matrix || glIsEnabled(GL_LINE_SMOOTH) || glIsEnabled(GL_LINE_STIPPLE) ||
            (key.depth_test && glIsEnabled(GL_POLYGON_OFFSET_LINE)))
            return false;
        key.own_matrices = true;
        glGetFloatv(GL_PROJECTION_MATRIX, key.projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, key.modelview);
        for (int i = 0; i < count; ++i) {
            batch_vertex &v = queued[size_t(i)];
            v.x = xy[2 * i];
            v.y = xy[2 * i + 1];
            v.z = 0.0f;
            v.w = 1.0f;
        }
    }
    const bool as_triangles = cells || (!lines && fill_mode);
    if (as_triangles) {
        key.primitive = batch_primitive::triangles;
        key.line_width = 1.0f;
    }
    count = int(queued.size());
    if (count == 0)
        return true;

    // Rectangles cut to the scissor box need no scissor of their own, so that
    // the labels of many clipped boxes share one run.
    if (key.scissor_test && bounded &&
        (cells || primitive == batch_primitive::quads || (primitive == batch_primitive::fan && count == 4)) &&
        cut_to_scissor(queued, px, py, key.scissor, viewport)) {
        key.scissor_test = false;
        std::fill(key.scissor, key.scissor + 4, 0);
        count = int(queued.size());
        if (count == 0)
            return true;
    }
    const size_t first = q.vertices.size();
    q.vertices.insert(q.vertices.end(), queued.begin(), queued.end());

    // The pixels the primitive may set; lines by their segments, so that what
    // lies inside an outline stays free.
    std::vector<pixel_box> boxes;
    const double reach = lines && !cells ? std::max(0.5, key.line_width * 0.5) : 0.0;
    auto add_box = [&](int from, int to, int step) {
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (int i = from;; i = (i + 1) % count) {
            x0 = std::min(x0, px[size_t(i)]);
            y0 = std::min(y0, py[size_t(i)]);
            x1 = std::max(x1, px[size_t(i)]);
            y1 = std::max(y1, py[size_t(i)]);
            if (i == to || --step == 0)
                break;
        }
        pixel_box b;
        pixel_span(x0, x1, reach, b.x0, b.x1);
        pixel_span(y0, y1, reach, b.y0, b.y1);
        boxes.push_back(b);
    };
    if (!bounded) {
        boxes.push_back(pixel_box{-1e30, -1e30, 1e30, 1e30});
    } else if (cells) {
        for (int i = 0; i + 3 < count; i += 4)
            add_box(i, i + 3, 4);
    } else if (primitive == batch_primitive::loop || primitive == batch_primitive::strip) {
        const int segments = primitive == batch_primitive::loop ? count : count - 1;
        for (int i = 0; i < segments; ++i)
            add_box(i, (i + 1) % count, 2);
    } else if (primitive == batch_primitive::lines) {
        for (int i = 0; i + 1 < count; i += 2)
            add_box(i, i + 1, 2);
    } else {
        add_box(0, count - 1, count);
    }

    // The triangles as the driver would cut the primitive: a fan around its
    // first vertex, a quad into (0, 1, 3) and (1, 2, 3), so that shading is
    // interpolated over the same triangles.
    std::vector<GLuint> own;
    if (!as_triangles) {
        for (int i = 0; i < count; ++i)
            own.push_back(GLuint(first + size_t(i)));
        if (primitive == batch_primitive::fan || primitive == batch_primitive::loop || primitive == batch_primitive::strip)
            own.push_back(restart_index);
    } else if (primitive == batch_primitive::fan) {
        for (int i = 0; i + 2 < count; ++i)
            own.insert(own.end(), {GLuint(first), GLuint(first + size_t(i) + 1), GLuint(first + size_t(i) + 2)});
    } else if (cells || primitive == batch_primitive::quads) {
        for (int i = 0; i + 3 < count; i += 4) {
            const GLuint b = GLuint(first + size_t(i));
            own.insert(own.end(), {b, b + 1, b + 3, b + 1, b + 2, b + 3});
        }
    } else {
        for (int i = 0; i + 2 < count; i += 3)
            own.insert(own.end(), {GLuint(first + size_t(i)), GLuint(first + size_t(i) + 1), GLuint(first + size_t(i) + 2)});
    }

    // The earliest run of the same state that no primitive queued after it
    // keeps from: a run may be joined when it touches these pixels, but
    // nothing before such a run may.
    pixel_box all = boxes.front();
    for (const pixel_box &b : boxes)
        all = pixel_box{std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
    batch_run *target = nullptr;
    size_t looked = 0;
    for (auto run = q.runs.rbegin(); run != q.runs.rend() && looked < run_lookback; ++run, ++looked) {
        if (run->key == key)
            target = &*run;
        const bool blocked = run->bounds.touches(all) &&
                             std::any_of(run->boxes.begin(), run->boxes.end(), [&](const pixel_box &queued) {
                                 return queued.touches(all) && std::any_of(boxes.begin(), boxes.end(), [&](const pixel_box &b) {
                                            return b.touches(queued);
                                        });
                             });
        if (blocked)
            break;
    }
    if (!target) {
        q.runs.push_back(batch_run{key, {}, {}, all});
        target = &q.runs.back();
    }
    target->bounds = pixel_box{std::min(target->bounds.x0, all.x0), std::min(target->bounds.y0, all.y0),
                               std::max(target->bounds.x1, all.x1), std::max(target->bounds.y1, all.y1)};
    target->indices.insert(target->indices.end(), own.begin(), own.end());
    target->boxes.insert(target->boxes.end(), boxes.begin(), boxes.end());
    return true;
}

void draw_batch_before_capability(GLenum cap, bool on)
{
    if (cap == GL_DEPTH_TEST || cap == GL_SCISSOR_TEST)
        return;  // set for each run
    // Texturing on unit 0 is set for each run too; on another unit it would
    // reach into the batch's draws.
    if (cap == GL_TEXTURE_2D && get_integer(GL_ACTIVE_TEXTURE) == GL_TEXTURE0)
        return;
    // Turning texturing off reaches no queued primitive: they were queued
    // with it off, or set it on unit 0 themselves.
    if ((cap == GL_TEXTURE_2D || cap == GL_TEXTURE_RECTANGLE_ARB) && !on)
        return;
    draw_batch_flush();
}

long draw_batch_epoch() { return queue().epoch; }

namespace {

// The part of a shared by b, both (x, y, width, height).
void intersect_boxes(GLint *a, const GLint *b)
{
    const GLint x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
    const GLint x1 = std::min(a[0] + a[2], b[0] + b[2]), y1 = std::min(a[1] + a[3], b[1] + b[3]);
    a[0] = x0;
    a[1] = y0;
    a[2] = std::max(0, x1 - x0);
    a[3] = std::max(0, y1 - y0);
}

// Draws the runs in the state they keep, each cut to limit (x, y, width,
// height in window pixels) when given; GL is left as it was.
void draw_runs(const std::vector<batch_vertex> &vertices, const std::vector<batch_run> &runs,
               std::vector<GLuint> &indices, const GLint *limit)
{
    const GLint program = get_integer(GL_CURRENT_PROGRAM);
    const GLint unit = get_integer(GL_ACTIVE_TEXTURE);
    const GLint matrix_mode = get_integer(GL_MATRIX_MODE);
    const GLint array_buffer = get_integer(GL_ARRAY_BUFFER_BINDING);
    const GLint vertex_array = get_integer(GL_VERTEX_ARRAY_BINDING);
    const GLint client_unit = get_integer(GL_CLIENT_ACTIVE_TEXTURE);
    if (program != 0)
        glUseProgram(0);
    if (unit != GL_TEXTURE0)
        glActiveTexture(GL_TEXTURE0);
    const GLint texture_binding = get_integer(GL_TEXTURE_BINDING_2D);
    const bool texturing = glIsEnabled(GL_TEXTURE_2D);
    const bool depth_test = glIsEnabled(GL_DEPTH_TEST), scissor_test = glIsEnabled(GL_SCISSOR_TEST);
    GLint scissor[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    GLfloat line_width = 1.0f;
    glGetFloatv(GL_LINE_WIDTH, &line_width);

    // The vertices are in clip coordinates already.
    for (GLenum mode : {GL_PROJECTION, GL_MODELVIEW, GL_TEXTURE}) {
        glMatrixMode(mode);
        glPushMatrix();
        glLoadIdentity();
    }

    indices.clear();
    std::vector<size_t> starts;
    for (const batch_run &run : runs) {
        starts.push_back(indices.size());
        indices.insert(indices.end(), run.indices.begin(), run.indices.end());
    }
    // Client-side arrays of the default vertex array object: they mean the
    // same in every context, shared or not.
    if (vertex_array != 0)
        glBindVertexArray(0);
    const GLint element_buffer = get_integer(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    if (element_buffer != 0)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (client_unit != GL_TEXTURE0)
        glClientActiveTexture(GL_TEXTURE0);
    client_array arrays[3] = {
        {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE,
         GL_VERTEX_ARRAY_STRIDE, GL_VERTEX_ARRAY_BUFFER_BINDING},
        {GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
         GL_COLOR_ARRAY_BUFFER_BINDING},
        {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_SIZE,
         GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING},
    };
    for (client_array &a : arrays)
        a.save();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLsizei stride = sizeof(batch_vertex);
    arrays[0].point(4, stride, &vertices[0].x);
    arrays[1].point(4, stride, &vertices[0].r);
    arrays[2].point(2, stride, &vertices[0].s);
    glEnable(GL_PRIMITIVE_RESTART);
    glPrimitiveRestartIndex(restart_index);

    bool textured_now = texturing, depth_now = depth_test, scissor_now = scissor_test;
    GLint scissor_box[4] = {scissor[0], scissor[1], scissor[2], scissor[3]};
    GLuint bound = GLuint(texture_binding);
    GLfloat width_now = line_width;
    auto set = [](GLenum cap, bool &now, bool wanted) {
        if (now == wanted)
            return;
        if (wanted)
            glEnable(cap);
        else
            glDisable(cap);
        now = wanted;
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        const batch_key &key = runs[i].key;
        set(GL_TEXTURE_2D, textured_now, key.texture != 0);
        if (key.texture != 0 && bound != key.texture) {
            glBindTexture(GL_TEXTURE_2D, key.texture);
            bound = key.texture;
        }
        set(GL_DEPTH_TEST, depth_now, key.depth_test);
        // Within a limit, every run is cut to it.
        GLint box[4] = {key.scissor[0], key.scissor[1], key.scissor[2], key.scissor[3]};
        if (limit && key.scissor_test)
            intersect_boxes(box, limit);
        else if (limit)
            std::copy(limit, limit + 4, box);
        const bool scissored = key.scissor_test || limit;
        set(GL_SCISSOR_TEST, scissor_now, scissored);
        if (scissored && !std::equal(scissor_box, scissor_box + 4, box)) {
            glScissor(box[0], box[1], box[2], box[3]);
            std::copy(box, box + 4, scissor_box);
        }
        if (is_lines(key.primitive) && width_now != key.line_width) {
            glLineWidth(key.line_width);
            width_now = key.line_width;
        }
        if (key.own_matrices) {
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixf(key.projection);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(key.modelview);
        }
        gl_draw_elements(gl_mode(key.primitive), GLsizei(runs[i].indices.size()), GL_UNSIGNED_INT,
                         indices.data() + starts[i]);
        if (key.own_matrices) {
            glLoadIdentity();
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
        }
    }

    glDisable(GL_PRIMITIVE_RESTART);
    set(GL_TEXTURE_2D, textured_now, texturing);
    set(GL_DEPTH_TEST, depth_now, depth_test);
    set(GL_SCISSOR_TEST, scissor_now, scissor_test);
    if (!std::equal(scissor_box, scissor_box + 4, scissor))
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (bound != GLuint(texture_binding))
        glBindTexture(GL_TEXTURE_2D, GLuint(texture_binding));
    if (width_now != line_width)
        glLineWidth(line_width);
    for (const client_array &a : arrays)
        a.restore();
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
    if (client_unit != GL_TEXTURE0)
        glClientActiveTexture(GLenum(client_unit));
    if (element_buffer != 0)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(element_buffer));
    if (vertex_array != 0)
        glBindVertexArray(GLuint(vertex_array));
    for (GLenum mode : {GL_TEXTURE, GL_MODELVIEW, GL_PROJECTION}) {
        glMatrixMode(mode);
        glPopMatrix();
    }
    glMatrixMode(GLenum(matrix_mode));
    if (unit != GL_TEXTURE0)
        glActiveTexture(GLenum(unit));
    if (program != 0)
        glUseProgram(GLuint(program));
    // The colour array leaves GL's current colour undefined.
    const t_rgba colour = gl_get_color();
    glColor4f(colour.r, colour.g, colour.b, colour.a);
}

// --- the window's picture redrawn only where it changed

// What a kept part of the window's picture is drawn in besides its runs'
// own state.
struct window_state {
    GLint viewport[4] = {0, 0, 0, 0};
    GLboolean blend = GL_FALSE, depth_mask = GL_TRUE;
    GLint blend_factors[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};  // source and destination, colour then alpha
    GLint blend_equations[2] = {GL_FUNC_ADD, GL_FUNC_ADD};
    GLfloat blend_colour[4] = {0, 0, 0, 0};
    GLint depth_func = GL_LESS;

    void read()
    {
        glGetIntegerv(GL_VIEWPORT, viewport);
        blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_factors[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_factors[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_factors[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_factors[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_equations[0]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_equations[1]);
        glGetFloatv(GL_BLEND_COLOR, blend_colour);
        glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    }
    void apply() const
    {
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        glBlendFuncSeparate(GLenum(blend_factors[0]), GLenum(blend_factors[1]), GLenum(blend_factors[2]),
                            GLenum(blend_factors[3]));
        glBlendEquationSeparate(GLenum(blend_equations[0]), GLenum(blend_equations[1]));
        glBlendColor(blend_colour[0], blend_colour[1], blend_colour[2], blend_colour[3]);
        glDepthFunc(GLenum(depth_func));
        glDepthMask(depth_mask);
    }
};

// Whether the rest of GL's state is what a kept part may be drawn in later:
// at its defaults wherever the widget pass leaves it alone, drawing into the
// window's draw buffer of the session's start.
bool plain_window_state(GLint draw_buffer)
{
    for (GLenum cap : {GLenum(GL_ALPHA_TEST), GLenum(GL_STENCIL_TEST), GLenum(GL_COLOR_LOGIC_OP),
                       GLenum(GL_CULL_FACE), GLenum(GL_POLYGON_OFFSET_FILL), GLenum(GL_FOG), GLenum(GL_LIGHTING),
                       GLenum(GL_POLYGON_SMOOTH), GLenum(GL_CLIP_PLANE0), GLenum(GL_CLIP_PLANE1),
                       GLenum(GL_CLIP_PLANE2), GLenum(GL_CLIP_PLANE3), GLenum(GL_CLIP_PLANE4),
                       GLenum(GL_CLIP_PLANE5), GLenum(GL_SAMPLE_ALPHA_TO_COVERAGE), GLenum(GL_FRAMEBUFFER_SRGB)})
        if (glIsEnabled(cap))
            return false;
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    GLfloat range[2] = {0, 1};
    glGetFloatv(GL_DEPTH_RANGE, range);
    if (!mask[0] || !mask[1] || !mask[2] || !mask[3] || range[0] != 0 || range[1] != 1 || !polygons_filled() ||
        get_integer(GL_DRAW_BUFFER) != draw_buffer)
        return false;
    // Unit 0 modulates; the others sample nothing.
    const GLint unit = get_integer(GL_ACTIVE_TEXTURE);
    const int units = std::min(8, get_integer(GL_MAX_TEXTURE_COORDS));
    bool plain = true;
    for (int u = 0; u < units && plain; ++u) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        GLint mode = GL_MODULATE;
        if (u == 0)
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        else
            plain = !glIsEnabled(GL_TEXTURE_1D) && !glIsEnabled(GL_TEXTURE_2D) && !glIsEnabled(GL_TEXTURE_3D) &&
                    !glIsEnabled(GL_TEXTURE_CUBE_MAP) && !glIsEnabled(GL_TEXTURE_RECTANGLE_ARB);
        plain = plain && mode == GL_MODULATE;
    }
    glActiveTexture(GLenum(unit));
    return plain;
}

// A part of the window's picture as a flush would have drawn it.
struct kept_part {
    std::vector<batch_vertex> vertices;
    std::vector<batch_run> runs;
    window_state state;
};

// The window is cut into tiles of this many pixels a side; each frame gives
// every tile a hash of what was drawn over it, in order.
constexpr int tile_size = 32;
// How many frames back a back buffer's picture can be recognised.
constexpr size_t remembered_frames = 4;

struct frame_tiles {
    int width = 0, height = 0;
    bool known = false;  // the hashes describe the picture
    std::vector<uint64_t> tiles;
};

struct damage_session {
    bool open = false;
    bool keeping = false;    // parts are kept, not drawn as they come
    bool replaying = false;  // the session's own clear and draws
    GLint draw_buffer = GL_BACK;  // the window's, at the session's start
    int age = 0;
    int tiles_x = 0, tiles_y = 0;
    GLfloat clear_colour[4] = {0, 0, 0, 0};
    uint64_t salt = 0;  // differs every frame: what may change unseen
    frame_tiles frame;
    std::vector<kept_part> parts;
    std::vector<GLuint> indices;
    std::deque<frame_tiles> history;  // newest first
    std::set<GLuint> stable_textures;
    std::map<GLuint, uint64_t> versions;  // declared for this frame
    std::function<bool()> main_current;
    draw_damage_box last_box{0, 0, 0, 0};
};

damage_session &session()
{
    static damage_session *d = new damage_session();
    return *d;
}

constexpr uint64_t hash_prime = 0x100000001b3ull;

uint64_t hash_words(uint64_t h, const void *data, size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        h = (h ^ w) * hash_prime;
    }
    return h;
}

uint64_t hash_key(const batch_key &key, const window_state &state, uint64_t salt)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const int words[] = {int(key.primitive), int(key.texture), key.depth_test, key.scissor_test,
                         key.scissor[0], key.scissor[1], key.scissor[2], key.scissor[3]};
    h = hash_words(h, words, sizeof words);
    h = hash_words(h, &key.line_width, sizeof key.line_width);
    if (key.own_matrices) {
        h = hash_words(h, key.projection, sizeof key.projection);
        h = hash_words(h, key.modelview, sizeof key.modelview);
    }
    // Field by field: the record's padding holds anything.
    h = hash_words(h, state.viewport, sizeof state.viewport);
    const int flags[] = {state.blend, state.depth_mask, state.depth_func};
    h = hash_words(h, flags, sizeof flags);
    h = hash_words(h, state.blend_factors, sizeof state.blend_factors);
    h = hash_words(h, state.blend_equations, sizeof state.blend_equations);
    h = hash_words(h, state.blend_colour, sizeof state.blend_colour);
    const damage_session &d = session();
    if (key.texture != 0 && !d.stable_textures.count(key.texture)) {
        const auto declared = d.versions.find(key.texture);
        h = declared == d.versions.end() ? hash_words(h, &salt, sizeof salt)
                                         : hash_words(h, &declared->second, sizeof declared->second);
    }
    return h;
}

// Mixes h into every tile of the window pixels x0 … x1, y0 … y1.
void mix_tiles(damage_session &d, double x0, double y0, double x1, double y1, uint64_t h)
{
    const auto tile = [](double v, int n) { return int(std::clamp(std::floor(v / tile_size), 0.0, double(n - 1))); };
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) {
        x0 = y0 = -1e30;  // anywhere
        x1 = y1 = 1e30;
    } else if (x1 < x0 || y1 < y0) {
        return;  // cut away by its scissor box: no pixel
    }
    const int tx0 = tile(x0 - 1, d.tiles_x), tx1 = tile(x1 + 1, d.tiles_x);
    const int ty0 = tile(y0 - 1, d.tiles_y), ty1 = tile(y1 + 1, d.tiles_y);
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            uint64_t &t = d.frame.tiles[size_t(ty) * size_t(d.tiles_x) + size_t(tx)];
            t = (t * 0x9E3779B97F4A7C15ull) ^ h;
        }
}

// Adds what the part draws to the tiles it draws over.
void hash_part(damage_session &d, const kept_part &part)
{
    const GLint *vp = part.state.viewport;
    const auto window = [&](const batch_vertex &v, double &x, double &y) {
        if (v.w <= 0)
            return false;
        x = vp[0] + (v.x / v.w * 0.5 + 0.5) * vp[2];
        y = vp[1] + (v.y / v.w * 0.5 + 0.5) * vp[3];
        return true;
    };
    for (const batch_run &run : part.runs) {
        const uint64_t key = hash_key(run.key, part.state, d.salt);
        double cut[4] = {-1e30, -1e30, 1e30, 1e30};
        if (run.key.scissor_test) {
            const GLint *b = run.key.scissor;
            cut[0] = b[0];
            cut[1] = b[1];
            cut[2] = b[0] + b[2];
            cut[3] = b[1] + b[3];
        }
        const auto mix = [&](double x0, double y0, double x1, double y1, uint64_t h) {
            mix_tiles(d, std::max(x0, cut[0]), std::max(y0, cut[1]), std::min(x1, cut[2]), std::min(y1, cut[3]),
                      h);
        };
        if (run.key.primitive != batch_primitive::triangles) {
            uint64_t h = key;
            for (GLuint i : run.indices)
                h = i == restart_index ? (h ^ i) * hash_prime : hash_words(h, &part.vertices[i], sizeof(batch_vertex));
            mix(run.bounds.x0, run.bounds.y0, run.bounds.x1 + 1, run.bounds.y1 + 1, h);
            continue;
        }
        for (size_t i = 0; i + 2 < run.indices.size(); i += 3) {
            uint64_t h = key;
            double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
            bool bounded = true;
            for (size_t k = i; k < i + 3; ++k) {
                const batch_vertex &v = part.vertices[run.indices[k]];
                h = hash_words(h, &v, sizeof v);
                double x = 0, y = 0;
                bounded = window(v, x, y) && bounded;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
            if (bounded)
                mix(x0, y0, x1, y1, h);
            else
                mix(-1e30, -1e30, 1e30, 1e30, h);
        }
    }
}

// Whether a draw goes into the window the session keeps.
bool window_target(GLenum binding)
{
    const damage_session &d = session();
    return get_integer(binding) == 0 && (!d.main_current || d.main_current());
}

using window_box = std::array<GLint, 4>;  // x, y, width, height in window pixels

// Whether a run may set a pixel of the box.
bool run_reaches(const batch_run &run, const window_box &box)
{
    const pixel_box b{double(box[0]) - 1, double(box[1]) - 1, double(box[0] + box[2]), double(box[1] + box[3])};
    return run.bounds.touches(b);
}

// Clears the boxes of the window (all of it when null) and draws the kept
// parts again inside each.
void replay(damage_session &d, const std::vector<window_box> *boxes)
{
    d.replaying = true;
    window_state now;
    now.read();
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLint scissor_box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
    GLfloat clear_colour[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    const auto draw = [&](const window_box *box) {
        if (box) {
            glEnable(GL_SCISSOR_TEST);
            glScissor((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        glClearColor(d.clear_colour[0], d.clear_colour[1], d.clear_colour[2], d.clear_colour[3]);
        glDepthMask(GL_TRUE);
        gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (const kept_part &part : d.parts) {
            if (box && std::none_of(part.runs.begin(), part.runs.end(),
                                    [&](const batch_run &run) { return run_reaches(run, *box); }))
                continue;
            part.state.apply();
            draw_runs(part.vertices, part.runs, d.indices, box ? box->data() : nullptr);
        }
    };
    if (boxes) {
        for (const window_box &box : *boxes)
            draw(&box);
    } else {
        draw(nullptr);
    }
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    now.apply();
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    d.parts.clear();
    d.replaying = false;
}

// Tiles tx0 … tx1, ty0 … ty1.
struct tile_box {
    int tx0, ty0, tx1, ty1;
    tile_box with(const tile_box &o) const
    {
        return tile_box{std::min(tx0, o.tx0), std::min(ty0, o.ty0), std::max(tx1, o.tx1), std::max(ty1, o.ty1)};
    }
    long area() const { return long(tx1 - tx0 + 1) * long(ty1 - ty0 + 1); }
};

// Changes in separate places of the window are drawn again in boxes of
// their own, at most this many (each box draws the kept parts that reach it).
constexpr size_t most_boxes = 6;

// Boxes of tiles that cover every tile differing from before (every tile
// without it): the runs of each tile row, joined down where they span the
// same tiles, then the pair whose joint box adds the fewest tiles joined
// until at most most_boxes are left.
std::vector<tile_box> changed_tile_boxes(const damage_session &d, const frame_tiles *before)
{
    std::vector<tile_box> boxes;
    for (int ty = 0; ty < d.tiles_y; ++ty) {
        for (int tx = 0; tx < d.tiles_x;) {
            const auto differs = [&](int x) {
                const size_t i = size_t(ty) * size_t(d.tiles_x) + size_t(x);
                return !before || before->tiles[i] != d.frame.tiles[i];
            };
            if (!differs(tx)) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end + 1 < d.tiles_x && differs(end + 1))
                ++end;
            const auto above = std::find_if(boxes.begin(), boxes.end(), [&](const tile_box &b) {
                return b.ty1 == ty - 1 && b.tx0 == tx && b.tx1 == end;
            });
            if (above != boxes.end())
                above->ty1 = ty;
            else
                boxes.push_back(tile_box{tx, ty, end, ty});
            tx = end + 1;
        }
    }
    while (boxes.size() > most_boxes) {
        size_t a = 0, b = 1;
        long least = -1;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const long added = boxes[i].with(boxes[j]).area() - boxes[i].area() - boxes[j].area();
                if (least < 0 || added < least) {
                    least = added;
                    a = i;
                    b = j;
                }
            }
        boxes[a] = boxes[a].with(boxes[b]);
        boxes.erase(boxes.begin() + long(b));
    }
    return boxes;
}

window_box window_pixels(const damage_session &d, const tile_box &t)
{
    const int x0 = t.tx0 * tile_size, y0 = t.ty0 * tile_size;
    return window_box{x0, y0, std::min((t.tx1 + 1) * tile_size, d.frame.width) - x0,
                      std::min((t.ty1 + 1) * tile_size, d.frame.height) - y0};
}

// Draws everything kept at once and the rest of the frame as it comes: the
// picture is redrawn whole, and its tiles are not known.
void draw_kept_now(damage_session &d)
{
    d.keeping = false;
    d.frame.known = false;
    replay(d, nullptr);
    d.last_box = draw_damage_box{0, 0, d.frame.width, d.frame.height};
}

// Keeps the queue as a part of the window's picture; false when it is to be
// drawn now.
bool keep_for_window(batch_queue &q)
{
    damage_session &d = session();
    if (!d.open || !d.keeping || d.replaying || !window_target(GL_DRAW_FRAMEBUFFER_BINDING))
        return false;
    if (!plain_window_state(d.draw_buffer)) {
        draw_kept_now(d);
        return false;
    }
    kept_part part;
    part.vertices = std::move(q.vertices);
    part.runs = std::move(q.runs);
    part.state.read();
    hash_part(d, part);
    d.parts.push_back(std::move(part));
    return true;
}

}  // namespace

void draw_batch_flush()
{
    batch_queue &q = queue();
    if (q.flushing)
        return;
    ++q.epoch;
    if (q.runs.empty())
        return;
    q.flushing = true;
    if (!keep_for_window(q))
        draw_runs(q.vertices, q.runs, q.indices, nullptr);
    q.vertices.clear();
    q.runs.clear();
    q.flushing = false;
}

void draw_damage_begin(int width, int height, int buffer_age)
{
    if (draw_damage_open())
        draw_damage_end(false);
    draw_batch_flush();
    damage_session &d = session();
    d.open = true;
    d.keeping = true;
    d.age = buffer_age;
    d.parts.clear();
    d.versions.clear();
    glGetFloatv(GL_COLOR_CLEAR_VALUE, d.clear_colour);
    d.draw_buffer = get_integer(GL_DRAW_BUFFER);
    d.salt = d.salt * hash_prime + 0x9E3779B97F4A7C15ull;
    d.frame.width = std::max(width, 1);
    d.frame.height = std::max(height, 1);
    d.frame.known = true;
    d.tiles_x = (d.frame.width + tile_size - 1) / tile_size;
    d.tiles_y = (d.frame.height + tile_size - 1) / tile_size;
    d.frame.tiles.assign(size_t(d.tiles_x) * size_t(d.tiles_y), hash_words(0xcbf29ce484222325ull, d.clear_colour,
                                                                           sizeof d.clear_colour));
}

bool draw_damage_open() { return session().open; }

draw_damage_box draw_damage_end(bool complete)
{
    draw_batch_flush();
    damage_session &d = session();
    if (!d.open)
        return draw_damage_box{0, 0, 0, 0};
    if (!complete && d.keeping)
        draw_kept_now(d);
    if (d.keeping) {
        // The back buffer holds the picture of the frame age frames back.
        const frame_tiles *before = d.age >= 1 && size_t(d.age) <= d.history.size() ? &d.history[size_t(d.age - 1)]
                                                                                      : nullptr;
        const bool comparable = before && before->known && before->width == d.frame.width &&
                                before->height == d.frame.height;
        const std::vector<tile_box> changed = changed_tile_boxes(d, comparable ? before : nullptr);
        if (changed.empty()) {
            d.parts.clear();
            d.last_box = draw_damage_box{0, 0, 0, 0};
        } else {
            std::vector<window_box> boxes;
            tile_box all = changed.front();
            for (const tile_box &t : changed) {
                boxes.push_back(window_pixels(d, t));
                all = all.with(t);
            }
            replay(d, &boxes);
            const window_box b = window_pixels(d, all);
            d.last_box = draw_damage_box{b[0], b[1], b[2], b[3]};
        }
    }
    d.open = false;
    d.keeping = false;
    d.history.push_front(d.frame);
    if (d.history.size() > remembered_frames)
        d.history.pop_back();
    return d.last_box;
}

void draw_damage_forget()
{
    damage_session &d = session();
    if (d.open)
        d.frame.known = false;
    for (frame_tiles &f : d.history)
        f.known = false;
}

void draw_damage_before_window_draw()
{
    damage_session &d = session();
    if (d.replaying || !window_target(GL_DRAW_FRAMEBUFFER_BINDING))
        return;
    if (!d.open)
        draw_damage_forget();
    else if (d.keeping)
        draw_kept_now(d);
}

void draw_damage_before_window_read()
{
    damage_session &d = session();
    if (d.open && d.keeping && !d.replaying && window_target(GL_READ_FRAMEBUFFER_BINDING))
        draw_kept_now(d);
}

void draw_damage_stable_texture(GLuint texture, bool stable)
{
    if (stable)
        session().stable_textures.insert(texture);
    else
        session().stable_textures.erase(texture);
}

void draw_damage_texture_version(GLuint texture, uint64_t version)
{
    damage_session &d = session();
    if (d.open)
        d.versions[texture] = version;
}

void draw_damage_set_window_context(std::function<bool()> is_current)
{
    session().main_current = std::move(is_current);
}
