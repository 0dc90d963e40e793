#pragma once
// A 3DS scene, read with lib3ds behind this one adapter. lib3ds trusts its
// input (a zero-length chunk loops for ever, a face index past the points or
// a node that is its own parent crashes or hangs it), so the file is read into
// memory and its chunks are walked first; only a file that passes reaches
// lib3ds, and lib3ds then reads that buffer (with zeros after it) through
// callbacks that stop it after a read budget. A failed read is decided by the
// callbacks' error flag, not by lib3ds's answer.
//
// Chunk layout (little endian): id (2 bytes), length (4 bytes, counting these
// six), then the chunk's data, whose tail holds the sub-chunks of a
// container. The walk checks, before lib3ds sees the file:
//   - every length is at least 6 and ends inside the parent chunk;
//   - chunks nest at most max_chunk_depth deep;
//   - names (objects, nodes, instances, materials, face groups, maps) are at
//     most 63 bytes, the keyframer's 12, and end with NUL inside their chunk;
//   - the counted arrays (points, point flags, texture coordinates, faces,
//     face groups, smoothing groups, track keys) fit in their chunk, face
//     indices are below the mesh's point count and face-group indices below
//     its face count; track keys are walked one by one;
//   - node parents (NODE_HDR) form no cycle over node ids (NODE_ID, else the
//     node's number in the keyframer data) and no chain longer than
//     max_chunk_depth.
// GUI thread only; no GL.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct Lib3dsFile;

// One node of the scene's node tree, copied out of lib3ds.
struct kro_meshnode {
    bool object = false;   // a mesh-instance node
    std::string name;      // the node's name
    std::string instance;  // its instance name, empty when none
    long mesh = -1;        // the mesh of the instance name, else of the name
    std::vector<kro_meshnode> children;
};

class kro_meshscene {
public:
    static constexpr size_t max_file_bytes = size_t(64) << 20;
    // One below 64: the library's chunk trace holds 63 open levels.
    static constexpr int max_chunk_depth = 63;

    ~kro_meshscene();
    kro_meshscene(const kro_meshscene &) = delete;
    kro_meshscene &operator=(const kro_meshscene &) = delete;

    // The scene of the file, or null with why set.
    static std::unique_ptr<kro_meshscene> read_file(const std::string &path, std::string &why);
    // The scene of the bytes of a file, or null with why set.
    static std::unique_ptr<kro_meshscene> read_bytes(const unsigned char *data, size_t size, std::string &why);
    // The empty text when the chunk walk accepts the bytes, else what it
    // refused.
    static std::string chunk_refusal(const unsigned char *data, size_t size);

    size_t mesh_count() const;
    std::string mesh_name(size_t mesh) const;
    void set_mesh_name(size_t mesh, const std::string &name);
    // The first mesh of that name, or -1.
    long find_mesh(const std::string &name) const;
    // Centre of the mesh's points (per axis the midpoint of the lowest and
    // highest coordinate); false and (0, 0, 0) for a mesh without points.
    bool mesh_centre(size_t mesh, float centre[3]) const;
    // Per face, per corner: the corner's normal (smoothing groups honoured),
    // then its position; 18 floats a face.
    std::vector<float> mesh_triangles(size_t mesh) const;
    size_t mesh_face_count(size_t mesh) const;
    // The inverse of the mesh's matrix, column-major as OpenGL takes it;
    // false for a singular matrix.
    bool mesh_inverse_matrix(size_t mesh, float out[16]) const;

    bool has_nodes() const;
    // A top-level mesh-instance node of that name, no parent.
    void add_object_node(const std::string &name);
    std::vector<kro_meshnode> node_tree() const;

private:
    explicit kro_meshscene(Lib3dsFile *file) : file(file) {}
    Lib3dsFile *file;
};
