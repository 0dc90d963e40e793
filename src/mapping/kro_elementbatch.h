#pragma once
// The plain elements drawn together, on the editor canvas or in the output
// pass. Each element's warped surface is evaluated once into canvas units
// and kept until the element reports a change (a point, a parameter) or its
// place in the list or its depth changes; all of a frame's surfaces lie in
// one vertex buffer, uploaded when one of them changed, and a run of them is
// one draw. A frame in which no element reported a change and the list is
// the last frame's keeps the batch as it stands: it costs one look at the
// process-wide change count and a comparison of a few kept surfaces with
// their elements (a bounded sweep that catches a write made past the
// reports within a few frames). GUI thread, compatibility context current.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "widgets/kro_ptrbase.h"

class kro_keystone2element;

class kro_elementbatch {
public:
    // The place of an element the batch does not draw.
    static constexpr size_t none = size_t(-1);
    // Kept surfaces compared with their elements in a frame that keeps the
    // batch; tests set it.
    size_t sweep_per_frame = 256;

    // Mode as kro_keystone2element::build_surface_maps: 0 the output pass,
    // 1 the canvas's preview.
    explicit kro_elementbatch(int mode) : mode(mode) {}
    ~kro_elementbatch();
    kro_elementbatch(const kro_elementbatch &) = delete;
    kro_elementbatch &operator=(const kro_elementbatch &) = delete;

    // Whether the element draws as its surface alone, showing the output
    // picture: a plain element of the base class without its construction,
    // helper picture, mesh or track.
    static bool accepts(const kro_keystone2element &element);
    // The frame's list: each accepted element at depth offset + k * step, k
    // the count of live elements before it. Keeps the last frame's batch
    // when nothing changed (see above); an element that throws while read
    // draws itself.
    void fill(const std::vector<kro_wptr<kro_keystone2element>> &list, double offset, double step);
    // Whether the last fill kept the batch of the frame before.
    bool kept() const { return kept_last; }
    // Per list entry of the last fill: its place in the batch, or none.
    const std::vector<size_t> &places() const { return list_places; }
    bool all_batched() const { return list_unbatched.empty(); }
    // The list entries of the last fill that draw themselves (live ones).
    const std::vector<size_t> &unbatched() const { return list_unbatched; }
    // The element's surface's bounds in canvas units: x0, y0, x1, y1.
    const float *bounds(size_t place) const { return entries[place].bounds; }
    // Whether every surface of places [first, last) is opaque (the
    // element's draws_opaque when its mesh was made).
    bool opaque(size_t first, size_t last) const;
    // Draws the surfaces of places [first, last) with the bound texture,
    // uploading the buffer first when the frame's list changed.
    void draw(size_t first, size_t last);
    // Meshes evaluated since the batch was made.
    size_t meshes_built() const { return built; }
    // Times the buffer was uploaded since the batch was made.
    size_t uploads() const { return uploaded_count; }

private:
    // A place of the list: the element last there and its mesh.
    struct t_entry {
        const kro_keystone2element *element = nullptr;
        unsigned long stamp = 0;  // the element's change count when read
        double z = 0;
        std::vector<float> key;
        // (x, y, z, s, t, r, g, b, a) per corner, each corner once, and the
        // triangles as corners of the mesh: a corner the cells share is
        // computed once by the vertex stage.
        std::vector<float> mesh;
        std::vector<uint32_t> triangles;
        float bounds[4] = {0, 0, 0, 0};
        bool opaque = false;
        size_t first = 0;        // corner in the vertex buffer
        size_t first_index = 0;  // in the index buffer
    };
    size_t add(kro_keystone2element &element, double z);
    // What the element's surface is made of, into scratch, and its lattice.
    void read_key(kro_keystone2element &element, double z, float *vertices, float *texcoords, float *colors);
    // The mesh's corners into the entry, each once, and its triangles.
    static void share_corners(const std::vector<float> &corners, t_entry &entry);
    // Whether the kept batch still matches the next few list entries.
    bool sweep();
    void upload();
    int mode;
    std::vector<t_entry> entries;
    size_t places_used = 0;
    size_t uploaded_places = 0;
    bool changed = true;
    size_t built = 0;
    size_t uploaded_count = 0;
    unsigned buffer = 0;
    unsigned index_buffer = 0;
    std::vector<uint32_t> index_scratch;
    bool one_colour = false;
    float the_colour[4] = {1, 1, 1, 1};
    std::vector<float> scratch;
    std::vector<float> corners;
    // The last fill: its list, depths and the change count it saw.
    std::vector<const kro_keystone2element *> list_seen;
    std::vector<size_t> list_places;
    double offset_seen = 0, step_seen = 0;
    unsigned long changes_seen = 0;
    bool filled = false;
    bool kept_last = false;
    bool trust_stamps = true;
    std::vector<size_t> list_unbatched;
    size_t sweep_at = 0;
};
