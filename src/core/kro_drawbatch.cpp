#include "core/kro_drawbatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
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
    bool operator==(const batch_key &o) const
    {
        const bool lines = is_lines(primitive);
        return primitive == o.primitive && texture == o.texture && (!lines || line_width == o.line_width) &&
               depth_test == o.depth_test && scissor_test == o.scissor_test &&
               (!scissor_test || std::equal(scissor, scissor + 4, o.scissor));
    }
};

struct batch_run {
    batch_key key;
    std::vector<GLuint> indices;
    std::vector<pixel_box> boxes;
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
        if (seen != 15 || x0 == x1 || y0 == y1)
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
    // Rectangles cut to the scissor box need no scissor of their own, so that
    // the labels of many clipped boxes share one run.
    if (key.scissor_test && bounded && (primitive == batch_primitive::quads || (primitive == batch_primitive::fan && count == 4)) &&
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
    const double reach = lines ? std::max(0.5, key.line_width * 0.5) : 0.0;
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

    // The latest run of the same state, unless a primitive queued after it
    // may touch these pixels.
    batch_run *target = nullptr;
    size_t looked = 0;
    for (auto run = q.runs.rbegin(); run != q.runs.rend() && looked < run_lookback; ++run, ++looked) {
        if (run->key == key) {
            target = &*run;
            break;
        }
        const bool blocked = std::any_of(run->boxes.begin(), run->boxes.end(), [&](const pixel_box &queued) {
            return std::any_of(boxes.begin(), boxes.end(), [&](const pixel_box &b) { return b.touches(queued); });
        });
        if (blocked)
            break;
    }
    if (!target) {
        q.runs.push_back(batch_run{key, {}, {}});
        target = &q.runs.back();
    }
    for (int i = 0; i < count; ++i)
        target->indices.push_back(GLuint(first + size_t(i)));
    if (primitive == batch_primitive::fan || primitive == batch_primitive::loop || primitive == batch_primitive::strip)
        target->indices.push_back(restart_index);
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

void draw_batch_flush()
{
    batch_queue &q = queue();
    if (q.flushing)
        return;
    ++q.epoch;
    if (q.runs.empty())
        return;
    q.flushing = true;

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

    q.indices.clear();
    std::vector<size_t> starts;
    for (const batch_run &run : q.runs) {
        starts.push_back(q.indices.size());
        q.indices.insert(q.indices.end(), run.indices.begin(), run.indices.end());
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
    arrays[0].point(4, stride, &q.vertices[0].x);
    arrays[1].point(4, stride, &q.vertices[0].r);
    arrays[2].point(2, stride, &q.vertices[0].s);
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
    for (size_t i = 0; i < q.runs.size(); ++i) {
        const batch_key &key = q.runs[i].key;
        set(GL_TEXTURE_2D, textured_now, key.texture != 0);
        if (key.texture != 0 && bound != key.texture) {
            glBindTexture(GL_TEXTURE_2D, key.texture);
            bound = key.texture;
        }
        set(GL_DEPTH_TEST, depth_now, key.depth_test);
        set(GL_SCISSOR_TEST, scissor_now, key.scissor_test);
        if (key.scissor_test && !std::equal(scissor_box, scissor_box + 4, key.scissor)) {
            glScissor(key.scissor[0], key.scissor[1], key.scissor[2], key.scissor[3]);
            std::copy(key.scissor, key.scissor + 4, scissor_box);
        }
        if (is_lines(key.primitive) && width_now != key.line_width) {
            glLineWidth(key.line_width);
            width_now = key.line_width;
        }
        gl_draw_elements(gl_mode(key.primitive), GLsizei(q.runs[i].indices.size()), GL_UNSIGNED_INT,
                         q.indices.data() + starts[i]);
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

    q.vertices.clear();
    q.runs.clear();
    q.flushing = false;
}
