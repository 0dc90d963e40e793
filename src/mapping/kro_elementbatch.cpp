#include "mapping/kro_elementbatch.h"

#include <algorithm>
#include <typeinfo>

#include <GL/glew.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "mapping/kro_keystone2element.h"

namespace {

constexpr int corner_floats = 9;

}  // namespace

kro_elementbatch::~kro_elementbatch()
{
    if (buffer)
        glDeleteBuffers(1, &buffer);
}

bool kro_elementbatch::accepts(const kro_keystone2element &e)
{
    const int n = e.inumpivots;
    return typeid(e) == typeid(kro_keystone2element) && e.type >= kro_keystone2element::type_plain &&
           e.type <= kro_keystone2element::type_overlap_both && !e.bshowconstruction && e.helper_texture.empty() &&
           !e.mesh_loaded && e.video_track_number <= 0 && n >= 2 && n <= kro_keystone2element::max_pivots_per_side &&
           e.pivots.size() == size_t(n) * size_t(n);
}

void kro_elementbatch::begin() { places = 0; }

size_t kro_elementbatch::add(kro_keystone2element &e, double z)
{
    constexpr int cap = kro_keystone2element::max_pivots_per_side * kro_keystone2element::max_pivots_per_side;
    float vertices[cap * 3], texcoords[cap * 2], colors[cap * 4];
    const int n = e.inumpivots;
    e.lattice_arrays(mode, vertices, texcoords, colors);
    const size_t points = size_t(n) * size_t(n);
    scratch.assign({float(n), float(e.iprecision), e.transX, e.transY, float(z)});
    scratch.insert(scratch.end(), vertices, vertices + 3 * points);
    scratch.insert(scratch.end(), texcoords, texcoords + 2 * points);
    scratch.insert(scratch.end(), colors, colors + 4 * points);
    if (places == entries.size())
        entries.emplace_back();
    t_entry &entry = entries[places];
    if (entry.element != &e || entry.key != scratch) {
        entry.element = &e;
        entry.key.swap(scratch);
        entry.mesh.clear();
        e.append_surface_triangles(vertices, texcoords, colors, z, entry.mesh);
        float b[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < entry.mesh.size(); k += corner_floats) {
            const float x = entry.mesh[k], y = entry.mesh[k + 1];
            if (k == 0) {
                b[0] = b[2] = x;
                b[1] = b[3] = y;
            }
            b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
        }
        std::copy_n(b, 4, entry.bounds);
        changed = true;
        ++built;
    }
    return places++;
}

void kro_elementbatch::upload()
{
    size_t floats = 0;
    for (size_t k = 0; k < places; ++k)
        floats += entries[k].mesh.size();
    scratch.clear();
    scratch.reserve(floats);
    for (size_t k = 0; k < places; ++k) {
        t_entry &entry = entries[k];
        entry.first = scratch.size() / corner_floats;
        scratch.insert(scratch.end(), entry.mesh.begin(), entry.mesh.end());
    }
    if (!buffer)
        glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scratch.size() * sizeof(float)), scratch.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Places beyond the list let their meshes go.
    entries.resize(places);
    uploaded_places = places;
    changed = false;
    ++uploaded_count;
}

void kro_elementbatch::draw(size_t first, size_t last)
{
    if (first >= last || last > places)
        return;
    if (changed || places != uploaded_places)
        upload();
    const t_entry &from = entries[first];
    const t_entry &to = entries[last - 1];
    const size_t corners = to.first + to.mesh.size() / corner_floats - from.first;
    if (corners == 0)
        return;
    const t_rgba colour = gl_get_color();
    gl_capability_guard multisample(GL_MULTISAMPLE, true);
    gl_capability_guard texturing(GL_TEXTURE_2D, true);
    // The vertex array is the state layer's: it gets its pointer back.
    GLint vertex_size = 0, vertex_type = 0, vertex_stride = 0, vertex_buffer = 0;
    void *vertex_pointer = nullptr;
    glGetIntegerv(GL_VERTEX_ARRAY_SIZE, &vertex_size);
    glGetIntegerv(GL_VERTEX_ARRAY_TYPE, &vertex_type);
    glGetIntegerv(GL_VERTEX_ARRAY_STRIDE, &vertex_stride);
    glGetIntegerv(GL_VERTEX_ARRAY_BUFFER_BINDING, &vertex_buffer);
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &vertex_pointer);
    constexpr GLsizei stride = corner_floats * sizeof(float);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void *>(3 * sizeof(float)));
    glColorPointer(4, GL_FLOAT, stride, reinterpret_cast<const void *>(5 * sizeof(float)));
    gl_draw_arrays(GL_TRIANGLES, GLint(from.first), GLsizei(corners));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(vertex_buffer));
    glVertexPointer(vertex_size, GLenum(vertex_type), vertex_stride, vertex_pointer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The colour array leaves the current colour undefined: the recorded one
    // is sent again.
    glColor4f(colour.r, colour.g, colour.b, colour.a);
}
