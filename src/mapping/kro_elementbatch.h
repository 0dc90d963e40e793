#pragma once
// The plain elements drawn together, on the editor canvas or in the output
// pass. Each element's warped
// surface is evaluated once into canvas units and kept until a point, a
// parameter, its place in the list or its depth changes; all of a frame's
// surfaces lie in one vertex buffer, uploaded when one of them changed, and
// a run of them is one draw. GUI thread, compatibility context current.
#include <cstddef>
#include <vector>

class kro_keystone2element;

class kro_elementbatch {
public:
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
    // Starts a frame's list.
    void begin();
    // Appends an accepted element at depth z of the canvas; its mesh is
    // evaluated again only when something it is made of changed. Returns its
    // place in the frame's list.
    size_t add(kro_keystone2element &element, double z);
    // The element's surface's bounds in canvas units: x0, y0, x1, y1.
    const float *bounds(size_t place) const { return entries[place].bounds; }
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
        std::vector<float> key;
        std::vector<float> mesh;  // (x, y, z, s, t, r, g, b, a) per corner
        float bounds[4] = {0, 0, 0, 0};
        size_t first = 0;  // corner in the buffer
    };
    void upload();
    int mode;
    std::vector<t_entry> entries;
    size_t places = 0;
    size_t uploaded_places = 0;
    bool changed = true;
    size_t built = 0;
    size_t uploaded_count = 0;
    unsigned buffer = 0;
    std::vector<float> scratch;
};
