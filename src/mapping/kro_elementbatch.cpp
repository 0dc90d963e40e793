/*
 * Turns a frame's list of plain elements into triangle meshes in one vertex and one index buffer.
 * The method fill() comes first: it either keeps the last batch, after sweep() has sampled it, or
 * walks the list and lets add() evaluate the entries whose key differs. Places are handed out in
 * list order, and upload() writes the meshes in that order, so neighbouring places form one index
 * range for draw(). Uploading waits until draw() finds a changed mesh or a changed number of
 * places. The scratch vector is shared by the keys and the upload and holds nothing between calls.
 */
#include "mapping/kro_elementbatch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <typeinfo>

#include <GL/glew.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "mapping/kro_keystone2element.h"

namespace {

// Floats per corner: position at 0 to 2, texture coordinates at 3 and 4, colour at 5 to 8. The
// comparisons in upload() and the pointers in draw() rely on these offsets.
constexpr int corner_floats = 9;

}  // namespace

kro_elementbatch::~kro_elementbatch()
{
    if (buffer)
        glDeleteBuffers(1, &buffer);
    if (index_buffer)
        glDeleteBuffers(1, &index_buffer);
}

bool kro_elementbatch::accepts(const kro_keystone2element &e)
{
    // The exact type is asked for, so a derived class, which may draw differently, stays out. The
    // upper bound on n also protects the fixed arrays in sweep() and add(), which hold
    // max_pivots_per_side squared points.
    const int n = e.inumpivots;
    return typeid(e) == typeid(kro_keystone2element) && e.type >= kro_keystone2element::type_plain &&
           e.type <= kro_keystone2element::type_overlap_both && !e.bshowconstruction && e.helper_texture.empty() &&
           !e.mesh_loaded && e.video_track_number <= 0 && n >= 2 && n <= kro_keystone2element::max_pivots_per_side &&
           e.pivots.size() == size_t(n) * size_t(n);
}

void kro_elementbatch::fill(const std::vector<kro_wptr<kro_keystone2element>> &list, double offset, double step)
{
    const unsigned long changes = kro_keystone2element::changes_anywhere();
    // The count catches reported changes, and the list is compared by pointer because a reorder or
    // an exchanged element changes places and depths too. The sweep runs only when all of this
    // matches.
    bool same = filled && changes == changes_seen && offset == offset_seen && step == step_seen &&
                list.size() == list_seen.size();
    for (size_t i = 0; same && i < list.size(); ++i)
        same = list[i].get_or_null() == list_seen[i];
    if (same && sweep()) {
        kept_last = true;
        return;
    }
    // A change the sweep found was not reported: no stamp is trusted.
    trust_stamps = !same;
    kept_last = false;
    filled = true;
    changes_seen = changes;
    offset_seen = offset;
    step_seen = step;
    list_seen.resize(list.size());
    list_places.assign(list.size(), none);
    places_used = 0;
    list_unbatched.clear();
    size_t live = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        kro_keystone2element *e = list[i].get_or_null();
        list_seen[i] = e;
        if (!e)
            continue;
        // Dead entries take no depth, but live elements that draw themselves do, so the batch
        // leaves gaps for them. With offset 0.01 and step 0.05 the third live element lies at
        // 0.11.
        const double z = offset + double(live++) * step;
        // places_used grows only as add() returns, so after a throw the next element takes the
        // same place.
        try {
            if (accepts(*e))
                list_places[i] = add(*e, z);
        } catch (...) {
            // A point missing: the element draws itself and reports it.
        }
        if (list_places[i] == none)
            list_unbatched.push_back(i);
    }
}

void kro_elementbatch::read_key(kro_keystone2element &e, double z, float *vertices, float *texcoords, float *colors)
{
    const int n = e.inumpivots;
    e.lattice_arrays(mode, vertices, texcoords, colors);
    const size_t points = size_t(n) * size_t(n);
    // Six leading numbers and nine per control point: a 2 by 2 element has a key of 6 + 4 * 9 = 42
    // floats. Whatever shapes the mesh must be in here, or a change to it made past the reports
    // goes unnoticed. The three arrays are filled for the caller as well, who builds the mesh from
    // them.
    scratch.assign({float(n), float(e.iprecision), float(e.type), e.transX, e.transY, float(z)});
    scratch.insert(scratch.end(), vertices, vertices + 3 * points);
    scratch.insert(scratch.end(), texcoords, texcoords + 2 * points);
    scratch.insert(scratch.end(), colors, colors + 4 * points);
}

bool kro_elementbatch::sweep()
{
    const size_t count = list_seen.size();
    if (count == 0)
        return true;
    constexpr int cap = kro_keystone2element::max_pivots_per_side * kro_keystone2element::max_pivots_per_side;
    float vertices[cap * 3], texcoords[cap * 2], colors[cap * 4];
    // The position survives between frames, so the checks go round the list: 1000 elements at 256
    // a frame are covered in four frames.
    for (size_t k = 0; k < std::min(count, sweep_per_frame); ++k, ++sweep_at) {
        if (sweep_at >= count)
            sweep_at = 0;
        // No element went since the last fill (that would have counted),
        // so each seen one is still there.
        kro_keystone2element *e = const_cast<kro_keystone2element *>(list_seen[sweep_at]);
        if (!e)
            continue;
        const size_t place = list_places[sweep_at];
        try {
            // An element that has become acceptable, or has ceased to be, needs a new fill even
            // though its key was never compared.
            if (accepts(*e) != (place != none))
                return false;
            if (place == none)
                continue;
            read_key(*e, entries[place].z, vertices, texcoords, colors);
        } catch (...) {
            return false;
        }
        if (entries[place].key != scratch)
            return false;
    }
    return true;
}

// Entries stay with their place and not with their element. Taking the first element out of a list
// therefore moves the others to new places, and their meshes are evaluated again.
size_t kro_elementbatch::add(kro_keystone2element &e, double z)
{
    if (places_used == entries.size())
        entries.emplace_back();
    t_entry &entry = entries[places_used];
    if (trust_stamps && entry.element == &e && entry.stamp == e.change_count() && entry.z == z)
        return places_used++;
    constexpr int cap = kro_keystone2element::max_pivots_per_side * kro_keystone2element::max_pivots_per_side;
    float vertices[cap * 3], texcoords[cap * 2], colors[cap * 4];
    read_key(e, z, vertices, texcoords, colors);
    // The stamp is renewed even when the key turns out equal, so an element that reported a change
    // without effect on its surface takes the short way next time.
    entry.stamp = e.change_count();
    entry.z = z;
    if (entry.element != &e || entry.key != scratch) {
        entry.element = &e;
        entry.key.swap(scratch);
        corners.clear();
        e.append_surface_triangles(vertices, texcoords, colors, z, corners);
        share_corners(corners, entry);
        entry.opaque = e.draws_opaque();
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
    return places_used++;
}

void kro_elementbatch::share_corners(const std::vector<float> &corners, t_entry &entry)
{
    entry.mesh.clear();
    entry.triangles.clear();
    const size_t bytes = corner_floats * sizeof(float);
    // Compares bytes and not values: 0.0 and -0.0 count as different, which costs a doubled corner
    // but never joins unlike ones.
    const auto same = [&](size_t a, size_t b) {
        return std::memcmp(&corners[a * corner_floats], &corners[b * corner_floats], bytes) == 0;
    };
    // A flat element's one quad, the most common mesh, without a table.
    if (corners.size() == 6 * corner_floats && same(3, 0) && same(4, 2)) {
        entry.mesh.assign(corners.begin(), corners.begin() + 3 * corner_floats);
        entry.mesh.insert(entry.mesh.end(), corners.begin() + 5 * corner_floats, corners.end());
        entry.triangles = {0, 1, 2, 0, 2, 3};
        return;
    }
    std::unordered_map<std::string, uint32_t> seen;
    for (size_t k = 0; k < corners.size(); k += corner_floats) {
        std::string key(reinterpret_cast<const char *>(&corners[k]), bytes);
        // The number offered is the one the corner would get if new; for a corner seen before,
        // emplace keeps the earlier entry and at->second is its number.
        const auto [at, fresh] = seen.emplace(std::move(key), uint32_t(entry.mesh.size() / corner_floats));
        if (fresh)
            entry.mesh.insert(entry.mesh.end(), &corners[k], &corners[k] + corner_floats);
        entry.triangles.push_back(at->second);
    }
}

// An empty range counts as opaque, and places past the last fill are ignored.
bool kro_elementbatch::opaque(size_t first, size_t last) const
{
    for (size_t k = first; k < last && k < places_used; ++k)
        if (!entries[k].opaque)
            return false;
    return true;
}

void kro_elementbatch::upload()
{
    size_t floats = 0, indices = 0;
    for (size_t k = 0; k < places_used; ++k) {
        floats += entries[k].mesh.size();
        indices += entries[k].triangles.size();
    }
    scratch.clear();
    scratch.reserve(floats);
    index_scratch.clear();
    index_scratch.reserve(indices);
    for (size_t k = 0; k < places_used; ++k) {
        t_entry &entry = entries[k];
        entry.first = scratch.size() / corner_floats;
        entry.first_index = index_scratch.size();
        scratch.insert(scratch.end(), entry.mesh.begin(), entry.mesh.end());
        // Triangles count from their own mesh's first corner; in the shared buffer they are
        // shifted by the corners before it. With first = 4, corner 2 becomes 6.
        for (const uint32_t corner : entry.triangles)
            index_scratch.push_back(uint32_t(entry.first) + corner);
    }
    // One colour over the whole batch (tiles of one picture) is sent once,
    // not per corner: the rasteriser then has fewer values to spread.
    one_colour = !scratch.empty();
    for (size_t k = corner_floats; one_colour && k < scratch.size(); k += corner_floats)
        one_colour = std::equal(&scratch[k + 5], &scratch[k + 9], &scratch[5]);
    if (one_colour)
        std::copy_n(&scratch[5], 4, the_colour);
    if (!buffer)
        glGenBuffers(1, &buffer);
    if (!index_buffer)
        glGenBuffers(1, &index_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scratch.size() * sizeof(float)), scratch.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index_scratch.size() * sizeof(uint32_t)), index_scratch.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Places beyond the list let their meshes go.
    entries.resize(places_used);
    uploaded_places = places_used;
    changed = false;
    ++uploaded_count;
}

void kro_elementbatch::draw(size_t first, size_t last)
{
    if (first >= last || last > places_used)
        return;
    // Dropping elements from the end of the list changes no entry, so the number of places is
    // compared as well.
    if (changed || places_used != uploaded_places)
        upload();
    const t_entry &from = entries[first];
    const t_entry &to = entries[last - 1];
    // From the first index of the first place to the last index of the last place: the meshes
    // between lie without gaps.
    const size_t count = to.first_index + to.triangles.size() - from.first_index;
    if (count == 0)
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
    if (one_colour)
        glColor4f(the_colour[0], the_colour[1], the_colour[2], the_colour[3]);
    else
        glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void *>(3 * sizeof(float)));
    glColorPointer(4, GL_FLOAT, stride, reinterpret_cast<const void *>(5 * sizeof(float)));
    GLint element_buffer = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    gl_draw_elements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT,
                     reinterpret_cast<const void *>(from.first_index * sizeof(uint32_t)));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(element_buffer));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // glVertexPointer records the buffer bound at the time of the call, so the old buffer has to
    // be bound again before the old pointer is given back.
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(vertex_buffer));
    glVertexPointer(vertex_size, GLenum(vertex_type), vertex_stride, vertex_pointer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The colour array leaves the current colour undefined: the recorded one
    // is sent again.
    glColor4f(colour.r, colour.g, colour.b, colour.a);
}
