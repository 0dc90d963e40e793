#pragma once
// 3DS stage models for the mesh keystone tests: good scenes written with
// lib3ds itself, broken files as chunk bytes written by hand.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <lib3ds/file.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>

namespace kro_mesh_test {

struct mesh_spec {
    std::string name;
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<uint16_t, 3>> faces;
};

// A small triangle whose points' box is centred at (x, y, z).
inline mesh_spec marker(const std::string &name, float x, float y, float z)
{
    return {name, {{x - 0.1f, y, z - 0.1f}, {x + 0.1f, y, z - 0.1f}, {x, y, z + 0.1f}}, {{0, 1, 2}}};
}

// A wall in the plane y = 0, x from x0 to x1 and z from z0 to z1, its front
// towards -y.
inline mesh_spec wall(const std::string &name, float x0, float x1, float z0, float z1)
{
    return {name, {{x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1}}, {{0, 1, 2}, {0, 2, 3}}};
}

// The five objects of a stage: a wide wall, projector and viewer with their
// aims.
inline std::vector<mesh_spec> stage(float projector_y = -5, float viewer_y = -5, float wall_half = 10)
{
    return {wall("target", -wall_half, wall_half, 1 - wall_half, 1 + wall_half), marker("beamer_1", 0, projector_y, 1),
            marker("beamer_1_tgt", 0, 0, 1), marker("viewer_1", 0, viewer_y, 1), marker("viewer_1_tgt", 0, 0, 1)};
}

// Writes the meshes with lib3ds, without nodes (the importer makes them).
inline bool write_scene(const std::string &path, const std::vector<mesh_spec> &meshes)
{
    Lib3dsFile *file = lib3ds_file_new();
    for (const mesh_spec &spec : meshes) {
        Lib3dsMesh *m = lib3ds_mesh_new(spec.name.c_str());
        lib3ds_matrix_identity(m->matrix);
        lib3ds_mesh_new_point_list(m, static_cast<Lib3dsDword>(spec.points.size()));
        for (size_t i = 0; i < spec.points.size(); ++i)
            for (int a = 0; a < 3; ++a)
                m->pointL[i].pos[a] = spec.points[i][a];
        lib3ds_mesh_new_face_list(m, static_cast<Lib3dsDword>(spec.faces.size()));
        for (size_t f = 0; f < spec.faces.size(); ++f)
            for (int c = 0; c < 3; ++c)
                m->faceL[f].points[c] = spec.faces[f][c];
        lib3ds_file_insert_mesh(file, m);
    }
    const bool ok = lib3ds_file_save(file, path.c_str());
    lib3ds_file_free(file);
    return ok;
}

// One chunk by hand; length_override replaces the computed length field.
struct chunk {
    uint16_t id;
    std::string data;
    std::vector<chunk> children;
    long length_override = -1;

    std::string bytes() const
    {
        std::string body = data;
        for (const chunk &c : children)
            body += c.bytes();
        const uint32_t length =
            length_override >= 0 ? static_cast<uint32_t>(length_override) : static_cast<uint32_t>(body.size() + 6);
        std::string out;
        out += static_cast<char>(id & 0xFF);
        out += static_cast<char>(id >> 8);
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((length >> (8 * k)) & 0xFF);
        return out + body;
    }
};

inline std::string word(uint16_t w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }
inline std::string name(const std::string &n) { return n + std::string(1, '\0'); }
inline std::string points(const std::vector<std::array<float, 3>> &list)
{
    std::string out = word(static_cast<uint16_t>(list.size()));
    for (const auto &p : list)
        out.append(reinterpret_cast<const char *>(p.data()), 12);
    return out;
}
inline std::string faces(const std::vector<std::array<uint16_t, 3>> &list)
{
    std::string out = word(static_cast<uint16_t>(list.size()));
    for (const auto &f : list)
        out += word(f[0]) + word(f[1]) + word(f[2]) + word(0);
    return out;
}
// A named mesh object chunk with its point and face arrays, and a mesh
// matrix translating by `moved` when one is given.
inline chunk object(const std::string &n, const std::vector<std::array<float, 3>> &p,
                    const std::vector<std::array<uint16_t, 3>> &f, bool with_points = true,
                    const std::array<float, 3> *moved = nullptr)
{
    chunk tri{0x4100, "", {}};
    if (with_points)
        tri.children.push_back({0x4110, points(p), {}});
    tri.children.push_back({0x4120, faces(f), {}});
    if (moved) {
        const float rows[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, (*moved)[0], (*moved)[1], (*moved)[2]};
        tri.children.push_back({0x4160, std::string(reinterpret_cast<const char *>(rows), sizeof rows), {}});
    }
    return {0x4000, name(n), {tri}};
}
// A whole file: the main chunk, the mesh data of the objects, then the
// keyframer chunks given.
inline std::string file_of(const std::vector<chunk> &objects, const std::vector<chunk> &keyframer = {})
{
    chunk mdata{0x3D3D, "", objects};
    chunk root{0x4D4D, "", {{0x0002, std::string("\3\0\0\0", 4), {}}, mdata}};
    if (!keyframer.empty())
        root.children.push_back({0xB000, "", keyframer});
    return root.bytes();
}
// The five objects of a stage as chunks.
inline std::vector<chunk> stage_objects()
{
    std::vector<chunk> out;
    for (const mesh_spec &m : stage())
        out.push_back(object(m.name, m.points, m.faces));
    return out;
}
// An object node: id, parent, name.
inline chunk object_node(uint16_t id, uint16_t parent, const std::string &n)
{
    return {0xB002, "", {{0xB030, word(id), {}}, {0xB010, name(n) + word(0) + word(0) + word(parent), {}}}};
}

}  // namespace kro_mesh_test
