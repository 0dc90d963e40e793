/*
 * Loads 3DS files through lib3ds and hands out their meshes and node tree. Before lib3ds sees a
 * byte, chunk_walker goes through the chunk tree and refuses lengths, counts, names, indices and
 * node parents that do not fit. lib3ds then reads a zero-padded copy through the callbacks of
 * memory_reader, and the loaded meshes are checked once more. read_file ends in read_bytes, which
 * returns a scene or null with the reason in why. A scene owns its Lib3dsFile and addresses meshes
 * by their place in the list, so lookups by index walk from the head. The count of levels left
 * open by failed reads outlives the scenes and can refuse later files.
 */
#include "mapping/kro_meshscene.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

namespace {

// Chunk ids the walk looks into.
enum : uint16_t {
    id_m3dmagic = 0x4D4D,
    id_mlibmagic = 0x3DAA,
    id_cmagic = 0x3DC2,
    id_mdata = 0x3D3D,
    id_named_object = 0x4000,
    id_tri_object = 0x4100,
    id_point_array = 0x4110,
    id_point_flags = 0x4111,
    id_face_array = 0x4120,
    id_face_material = 0x4130,
    id_tex_verts = 0x4140,
    id_smooth_group = 0x4150,
    id_camera = 0x4700,
    id_light = 0x4600,
    id_spotlight = 0x4610,
    id_material = 0xAFFF,
    id_material_name = 0xA000,
    id_ambient_light = 0x2100,
    id_solid_background = 0x1200,
    id_gradient = 0x1300,
    id_fog = 0x2200,
    id_distance_cue = 0x2300,
    id_layer_fog = 0x2302,
    id_viewport_layout = 0x7001,
    id_default_view = 0x7012,
    id_kfdata = 0xB000,
    id_node_first = 0xB001,  // ambient, object, camera, target, light,
    id_node_last = 0xB007,   // light target, spot: the node tags
    id_node_header = 0xB010,
    id_instance_name = 0xB011,
    id_node_id = 0xB030,
    id_track_first = 0xB020,  // position, rotation, scale, fov, roll,
    id_track_last = 0xB029,   // colour, morph, hotspot, falloff, hide
};

constexpr long no_parent = LIB3DS_NO_PARENT;

// Built byte by byte, low byte first, so neither the host's byte order nor an odd address matters:
// the bytes 00 41 give 0x4100.
uint16_t u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift; a high byte shifted by 24 as an int could run into the
// sign bit.
uint32_t u32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// What the walk knows of the mesh it is in. The index starts at -1 so that a mesh without faces
// passes the test against its point count, even with no points.
struct mesh_walk {
    long points = 0;
    long max_face_index = -1;
    long faces = 0;
};

// The id starts as the node's running number and is replaced when an id chunk follows.
struct node_walk {
    long id = 0;
    long parent = 0;  // lib3ds's default for a node without a header
};

// Checks the chunks of one file. The methods that return a string give an empty one for "accepted"
// and otherwise the first reason found, which callers pass up unchanged. The mesh and node being
// read are members, saved and restored around nested chunks; parents and deepest collect over the
// whole file, so a new file needs a new walker.
class chunk_walker {
public:
    explicit chunk_walker(const unsigned char *data) : data(data) {}

    // The sub-chunks of [begin, end). lib3ds stops reading a chunk's
    // children at one of id 0, so the walk stops there too: what follows is
    // not what lib3ds makes of the file (a node's header after it is never
    // read, and the node keeps lib3ds's defaults).
    std::string walk_children(size_t begin, size_t end, int depth)
    {
        size_t pos = begin;
        while (pos < end) {
            // Written as a subtraction because pos never passes end, so it cannot wrap.
            if (end - pos < 6)
                return "a chunk header is cut off";
            const uint16_t id = u16(data + pos);
            if (id == 0)
                return {};
            const uint32_t length = u32(data + pos + 2);
            // The length counts the 6 header bytes: a chunk at 100 with length 20 has its contents
            // in 106 to 120, and the next one starts at 120. A smaller length would put the end
            // before the contents, and 0 would keep the loop in place forever.
            if (length < 6)
                return "a chunk is shorter than its header";
            if (length > end - pos)
                return "a chunk runs past its parent";
            std::string why = walk_chunk(id, pos + 6, pos + length, depth + 1);
            if (!why.empty())
                return why;
            pos += length;
        }
        return {};
    }

    std::string walk_chunk(uint16_t id, size_t begin, size_t end, int depth)
    {
        if (depth > kro_meshscene::max_chunk_depth)
            return "chunks nest too deep";
        // Kept for read_bytes, which needs the number of levels the library will open for this
        // file.
        deepest = std::max(deepest, depth);
        const size_t size = end - begin;
        const unsigned char *d = data + begin;
        switch (id) {
        case id_m3dmagic:
        case id_mlibmagic:
        case id_cmagic:
        case id_mdata:
        case id_material:
        case id_ambient_light:
        case id_solid_background:
        case id_default_view:
        case 0xA010: case 0xA020: case 0xA030:  // material colours
        case 0xA040: case 0xA041: case 0xA050: case 0xA052: case 0xA053: case 0xA084:  // percentages
        case 0xA200: case 0xA33A: case 0xA210: case 0xA230: case 0xA204: case 0xA33C: case 0xA33D:
        case 0xA220: case 0xA33E: case 0xA340: case 0xA342: case 0xA344: case 0xA346: case 0xA348:
        case 0xA34A: case 0xA34C:  // texture maps and their masks
            return walk_children(begin, end, depth);
        // The number is the size of the fixed data that stands before the sub-chunks in this kind
        // of chunk.
        case id_gradient:
            return prefixed(begin, end, 4, depth);
        case id_fog:
        case id_distance_cue:
        case id_layer_fog:
            return prefixed(begin, end, 16, depth);
        case id_viewport_layout:
            return prefixed(begin, end, 14, depth);
        case id_camera:
            return prefixed(begin, end, 32, depth);
        case id_light:
            return prefixed(begin, end, 12, depth);
        case id_spotlight:
            return prefixed(begin, end, 20, depth);
        case id_material_name:
        case id_instance_name:
        case 0xA300:  // a texture map's file
        case 0x1100:  // the background picture
        case 0x4627:  // a spotlight's projected picture
        {
            size_t name_end = 0;
            return name_at(begin, end, name_end);
        }
        case id_named_object: {
            size_t name_end = 0;
            std::string why = name_at(begin, end, name_end);
            return why.empty() ? walk_children(name_end, end, depth) : why;
        }
        case id_tri_object: {
            // The counters belong to one mesh, so they start afresh here and the outer ones come
            // back afterwards.
            mesh_walk saved = mesh;
            mesh = mesh_walk{};
            std::string why = walk_children(begin, end, depth);
            // Tested after all children, so it does not matter whether the points or the faces
            // come first in the file. Four points allow the indices 0 to 3.
            if (why.empty() && mesh.max_face_index >= mesh.points)
                why = mesh.points == 0 ? "a mesh has faces but no points" : "a face names a point the mesh lacks";
            mesh = saved;
            return why;
        }
        case id_point_array:
            return counted(d, size, 12, mesh.points);
        case id_point_flags: {
            long count = 0;
            return counted(d, size, 2, count);
        }
        case id_tex_verts: {
            long count = 0;
            return counted(d, size, 8, count);
        }
        case id_face_array: {
            long count = 0;
            std::string why = counted(d, size, 8, count);
            if (!why.empty())
                return why;
            // A face takes 8 bytes, four words, of which the first three are point indices; the
            // fourth is not looked at.
            for (long f = 0; f < count; ++f)
                for (int c = 0; c < 3; ++c)
                    mesh.max_face_index = std::max<long>(mesh.max_face_index, u16(d + 2 + 8 * f + 2 * c));
            const long saved_faces = mesh.faces;
            // The face count holds while the sub-chunks are walked, where material groups and
            // smoothing groups are measured against it. Two faces end at byte 2 + 16 = 18, and the
            // sub-chunks start there.
            mesh.faces = count;
            why = walk_children(begin + 2 + 8 * size_t(count), end, depth);
            mesh.faces = saved_faces;
            return why;
        }
        case id_face_material: {
            size_t name_end = 0;
            std::string why = name_at(begin, end, name_end);
            if (!why.empty())
                return why;
            long count = 0;
            why = counted(data + name_end, end - name_end, 2, count);
            if (!why.empty())
                return why;
            // The entries are face numbers, so with 10 faces the highest one accepted is 9.
            for (long k = 0; k < count; ++k)
                if (u16(data + name_end + 2 + 2 * k) >= mesh.faces)
                    return "a face group names a face the mesh lacks";
            return {};
        }
        case id_smooth_group:
            // One 4-byte entry is needed for each face; extra bytes are accepted.
            if (size < 4 * size_t(mesh.faces))
                return "smoothing groups are cut off";
            return {};
        case 0xB00A: {  // keyframer header: revision, a name of at most 12 bytes, frames
            if (size < 2)
                return "a keyframer header is cut off";
            // Thirteen bytes are searched, 12 for the name and one for its end. With nothing after
            // the revision the search covers 0 bytes and the header is refused.
            if (!std::memchr(d + 2, 0, std::min(size - 2, size_t(13))))
                return "a keyframer name is longer than 12 bytes or not terminated";
            return {};
        }
        case 0x4190: {  // six box-map material names
            size_t at = begin;
            for (int k = 0; k < 6; ++k) {
                // The position goes in by value and comes back through the reference, so each name
                // starts right after the one before.
                std::string why = name_at(at, end, at);
                if (!why.empty())
                    return why;
            }
            return {};
        }
        case id_kfdata: {
            // Nodes are numbered from 0 within each keyframer chunk.
            const long saved = node_number;
            node_number = 0;
            std::string why = walk_children(begin, end, depth);
            node_number = saved;
            return why;
        }
        case id_node_header: {
            size_t name_end = 0;
            std::string why = name_at(begin, end, name_end);
            if (!why.empty())
                return why;
            if (end - name_end < 6)
                return "a node header is cut off";
            // The parent is the third word after the name; the two words before it are skipped.
            node.parent = u16(data + name_end + 4);
            return {};
        }
        case id_node_id:
            if (size < 2)
                return "a node id is cut off";
            node.id = u16(d);
            return {};
        default:
            break;
        }
        if (id >= id_node_first && id <= id_node_last) {
            const node_walk saved = node;
            // The running number goes up for each node, also when an id chunk replaces it further
            // in.
            node = node_walk{node_number++, 0};
            std::string why = walk_children(begin, end, depth);
            // Entered after the children, since both the id and the parent may be set by them.
            // Nodes that share an id collect all their parents under it.
            if (why.empty())
                parents[node.id].insert(node.parent);
            node = saved;
            return why;
        }
        if (id >= id_track_first && id <= id_track_last)
            return walk_track(id, d, size);
        // An id that no case knows is accepted without looking inside; walk_children has already
        // checked that it fits its parent.
        return {};
    }

    // The node parents: no cycle and no chain deeper than the limit.
    std::string check_node_parents()
    {
        // Shared by all the starts below, so a node reached from several children is worked out
        // once.
        std::map<long, int> depth;  // 0 = being visited
        for (const auto &[id, p] : parents) {
            (void)p;
            int d = 0;
            // On failure d carries the reason: a value above the limit means too deep, 0 means a
            // cycle.
            if (!chain_depth(id, depth, 0, d))
                return d > kro_meshscene::max_chunk_depth ? "node parents nest too deep" : "node parents form a cycle";
        }
        return {};
    }

private:
    // A key track: flags (2), two unused words of 4, the key count (4), then
    // per key its frame (4), spline flags (2), one float for each of the five
    // low flag bits, and the key's value: 3 floats for position, scale and
    // colour, 4 for rotation, 1 for fov, roll, hotspot and falloff, a name
    // for morph, nothing for hide.
    static std::string walk_track(uint16_t id, const unsigned char *d, size_t size)
    {
        if (size < 14)
            return "a track header is cut off";
        const int32_t keys = static_cast<int32_t>(u32(d + 10));
        // A key takes at least 6 bytes, so three keys need 18 after the 14 of the header. The
        // product is formed in 64 bits, and a count above the signed range has turned negative and
        // is refused as well.
        if (keys < 0 || uint64_t(keys) * 6 > size - 14)
            return "a track counts more keys than it holds";
        size_t value = 0;
        switch (id) {
        case 0xB020: case 0xB022: case 0xB025: value = 12; break;
        case 0xB021: value = 16; break;
        case 0xB023: case 0xB024: case 0xB027: case 0xB028: value = 4; break;
        default: value = 0; break;
        }
        size_t pos = 14;
        for (int32_t k = 0; k < keys; ++k) {
            if (size - pos < 6)
                return "a track key is cut off";
            const uint16_t flags = u16(d + pos + 4);
            pos += 6;
            // A position key with two of the five bits set takes 6 + 8 + 12 = 26 bytes.
            for (int bit = 0; bit < 5; ++bit)
                pos += (flags >> bit & 1) ? 4 : 0;
            if (id == 0xB026) {
                // The end of the name must be found before strlen runs, which would otherwise read
                // on past the chunk. The first test keeps size - pos from wrapping.
                if (pos >= size || !std::memchr(d + pos, 0, std::min(size - pos, size_t(64))))
                    return "a morph key's name is cut off";
                pos += std::strlen(reinterpret_cast<const char *>(d + pos)) + 1;
            } else {
                pos += value;
            }
            // Tested after each key, because the subtraction at the head of the loop relies on pos
            // not being past size.
            if (pos > size)
                return "a track key is cut off";
        }
        return {};
    }

    std::string prefixed(size_t begin, size_t end, size_t prefix, int depth)
    {
        if (end - begin < prefix)
            return {};  // lib3ds reads nothing below it
        return walk_children(begin + prefix, end, depth);
    }

    // A NUL-terminated name of at most 63 bytes at begin.
    std::string name_at(size_t begin, size_t end, size_t &name_end)
    {
        const size_t limit = std::min(end - begin, size_t(64));
        // An empty range is reported separately from an unterminated name; a name of length 0
        // still needs its end byte.
        if (limit == 0)
            return "a name is missing";
        const void *nul = std::memchr(data + begin, 0, limit);
        if (!nul)
            return "a name is longer than 63 bytes or not terminated";
        // An offset from the start of the file data, not from begin, just behind the end byte. It
        // is left alone when the name is refused.
        name_end = static_cast<size_t>(static_cast<const unsigned char *>(nul) - data) + 1;
        return {};
    }

    // A word count, then count items of item_size bytes, inside size.
    static std::string counted(const unsigned char *d, size_t size, size_t item_size, long &count)
    {
        if (size < 2)
            return "an array count is cut off";
        count = u16(d);
        // Ten points of 12 bytes need 2 + 120 = 122 bytes; a longer chunk is accepted. The count
        // is stored before the test, so it means something only when the result is empty.
        if (2 + item_size * size_t(count) > size)
            return "an array counts more items than its chunk holds";
        return {};
    }

    // Works out how many nodes the longest parent chain from id holds, a node without a parent
    // being 1. The result goes to out, and on false out tells the caller why.
    bool chain_depth(long id, std::map<long, int> &depth, int level, int &out)
    {
        // Bounds the recursion itself, before any lookup.
        if (level > kro_meshscene::max_chunk_depth) {
            out = level;
            return false;
        }
        auto known = depth.find(id);
        if (known != depth.end()) {
            // Meeting a node still marked 0 means the chain has come back to it. For A below B
            // below A, A is marked, B asks for A and finds the 0.
            if (known->second == 0) {
                out = 0;
                return false;
            }
            out = known->second;
            return true;
        }
        auto edges = parents.find(id);
        if (edges == parents.end()) {
            out = 0;  // no such node: the chain ends here
            return true;
        }
        // The mark has to stand before the parents are visited, or a cycle would go unnoticed
        // until the level limit.
        depth[id] = 0;
        int deepest = 0;
        for (long parent : edges->second) {
            if (parent == no_parent)
                continue;
            int d = 0;
            if (!chain_depth(parent, depth, level + 1, d)) {
                out = d;
                return false;
            }
            deepest = std::max(deepest, d);
        }
        depth[id] = deepest + 1;
        out = deepest + 1;
        // The level alone does not catch this: a parent whose depth is already known returns at
        // once, and this node can still push the chain over the limit.
        if (out > kro_meshscene::max_chunk_depth) {
            out = kro_meshscene::max_chunk_depth + 1;
            return false;
        }
        return true;
    }

public:
    int deepest = 0;  // the deepest chunk level met

private:
    const unsigned char *data;
    mesh_walk mesh;
    node_walk node;
    long node_number = 0;
    std::map<long, std::set<long>> parents;
};

// lib3ds reads the buffer through these; every byte asked for counts against
// the budget, and a read that fails fills its buffer with zeros, which ends
// every chunk loop of the reader.
struct memory_reader {
    // The failed flag is never cleared, so one bad seek or read spoils the whole load.
    const unsigned char *data;
    size_t size;
    size_t pos = 0;
    size_t budget;
    bool failed = false;
};

Lib3dsBool io_error(void *self) { return static_cast<memory_reader *>(self)->failed; }

long io_seek(void *self, long offset, Lib3dsIoSeek origin)
{
    auto *r = static_cast<memory_reader *>(self);
    // Worked out in long long so that base plus offset is compared before anything is narrowed. A
    // position equal to the size is allowed.
    const long long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? (long long)r->pos : (long long)r->size;
    const long long to = base + offset;
    if (to < 0 || to > (long long)r->size) {
        r->failed = true;
        return -1;
    }
    r->pos = static_cast<size_t>(to);
    return 0;
}

long io_tell(void *self) { return static_cast<long>(static_cast<memory_reader *>(self)->pos); }

size_t io_read(void *self, void *buffer, size_t size)
{
    auto *r = static_cast<memory_reader *>(self);
    // Cleared before any test, so a refused or short read leaves zeros where it has no data, not
    // old memory.
    std::memset(buffer, 0, size);
    if (r->failed || size > r->budget) {
        r->failed = true;
        r->budget = 0;
        return 0;
    }
    r->budget -= size;
    const size_t n = std::min(size, r->size - r->pos);
    std::memcpy(buffer, r->data + r->pos, n);
    r->pos += n;
    // The bytes that were there are still delivered, but a short read counts as a failure.
    if (n < size)
        r->failed = true;
    return n;
}

// The callback has to exist for lib3ds_io_new; a scene is only read, so a write marks the load as
// failed.
size_t io_write(void *self, const void *, size_t)
{
    static_cast<memory_reader *>(self)->failed = true;
    return 0;
}

// Of several meshes with the same name the first in the list wins; -1 means there is none.
long first_mesh_named(Lib3dsFile *file, const char *name)
{
    long i = 0;
    for (Lib3dsMesh *m = file->meshes; m; m = m->next, ++i)
        if (std::strcmp(name, m->name) == 0)
            return i;
    return -1;
}

void copy_node(Lib3dsFile *file, const Lib3dsNode *n, std::vector<kro_meshnode> &out)
{
    // Siblings are handled by the loop and children by recursion, so only nesting uses stack. The
    // order of the library's lists is kept.
    for (; n; n = n->next) {
        kro_meshnode node;
        node.object = n->type == LIB3DS_OBJECT_NODE;
        node.name = n->name;
        if (node.object) {
            // The instance name decides the mesh first, and the node's own name is tried when no
            // mesh is called that. If both fail, mesh stays -1.
            node.instance = n->data.object.instance;
            node.mesh = first_mesh_named(file, n->data.object.instance);
            if (node.mesh < 0)
                node.mesh = first_mesh_named(file, n->name);
        }
        copy_node(file, n->childs, node.children);
        out.push_back(std::move(node));
    }
}

// Null when the index is past the end of the list, which the callers use as their range check.
Lib3dsMesh *mesh_at(Lib3dsFile *file, size_t index)
{
    Lib3dsMesh *m = file->meshes;
    for (size_t i = 0; m && i < index; ++i)
        m = m->next;
    return m;
}

}  // namespace

kro_meshscene::~kro_meshscene()
{
    if (file)
        lib3ds_file_free(file);
}

namespace {

// Checks the header of the outermost chunk here, because walk_children does that only for chunks
// inside another. deepest is set even when the walk refuses the file.
std::string walk_file(const unsigned char *data, size_t size, int &deepest)
{
    deepest = 0;
    if (size < 6)
        return "the file is too short";
    const uint16_t id = u16(data);
    if (id != id_m3dmagic && id != id_mlibmagic && id != id_cmagic && id != id_mdata)
        return "the file does not start with a 3DS chunk";
    const uint32_t length = u32(data + 2);
    if (length < 6)
        return "a chunk is shorter than its header";
    // A length below the file size is accepted; bytes after the outermost chunk are not walked.
    if (length > size)
        return "the file is cut off";
    chunk_walker walker(data);
    std::string why = walker.walk_chunk(id, 6, length, 1);
    // The parents can be checked only now, when all nodes are known.
    if (why.empty())
        why = walker.check_node_parents();
    deepest = walker.deepest;
    return why;
}

// The 3DS library keeps the indentation of its chunk trace in a static
// buffer of 128 bytes, two per open chunk, and a read that fails leaves its
// open chunks counted for the rest of the process. The levels a failed read
// may have left are summed here; a read that could then overrun the buffer
// is refused.
int levels_left_open = 0;
// 63 levels at two bytes each take 126 of the 128 bytes and leave room for the terminator.
constexpr int trace_levels = 63;

// Reads past a chunk's fixed data into the zeros after the file read as the
// end of every chunk list, so they never fail.
constexpr size_t read_padding = 64 << 10;

}  // namespace

// Runs the walk alone, without lib3ds; an empty string means the chunks are accepted. It does not
// apply the size limit of read_bytes.
std::string kro_meshscene::chunk_refusal(const unsigned char *data, size_t size)
{
    int deepest = 0;
    return walk_file(data, size, deepest);
}

std::unique_ptr<kro_meshscene> kro_meshscene::read_bytes(const unsigned char *data, size_t size, std::string &why)
{
    if (size > max_file_bytes) {
        why = "the file is larger than 64 MiB";
        return nullptr;
    }
    int deepest = 0;
    why = walk_file(data, size, deepest);
    if (!why.empty())
        return nullptr;
    // With 8 levels left open, a file 55 levels deep still passes and one of 56 is refused.
    if (levels_left_open + deepest > trace_levels) {
        why = "the 3DS reader failed earlier in this run and cannot read more files until the program restarts";
        return nullptr;
    }
    std::vector<unsigned char> padded(size + read_padding, 0);
    std::memcpy(padded.data(), data, size);
    // The budget lets the library ask for the same bytes more than once: a file of 1 MiB may cost
    // 16 MiB plus 64 KiB of reads before the load fails.
    memory_reader reader{padded.data(), padded.size(), 0, 16 * size + (size_t(64) << 10)};
    Lib3dsIo *io = lib3ds_io_new(&reader, io_error, io_seek, io_tell, io_read, io_write);
    if (!io) {
        why = "out of memory";
        return nullptr;
    }
    // The scene takes the Lib3dsFile at once, so each return below frees it through the
    // destructor.
    std::unique_ptr<kro_meshscene> scene(new kro_meshscene(lib3ds_file_new()));
    // The reader may answer true after a read failed: the flag decides.
    const bool read = scene->file && lib3ds_file_read(scene->file, io);
    // Freed before the result is looked at, so success and failure share this one call.
    lib3ds_io_free(io);
    if (!read || reader.failed) {
        // Which levels really stayed open is unknown, so the deepest one of this file is added as
        // the upper bound.
        levels_left_open += deepest;
        why = "the 3DS reader failed";
        return nullptr;
    }
    for (Lib3dsMesh *m = scene->file->meshes; m; m = m->next) {
        // A count without its array means that the library could not allocate it.
        if ((m->points && !m->pointL) || (m->faces && !m->faceL)) {
            why = "out of memory";
            return nullptr;
        }
        // Checked again on what the library built, because mesh_triangles uses these indices on
        // pointL without a test of its own.
        for (Lib3dsDword f = 0; f < m->faces; ++f)
            for (Lib3dsWord p : m->faceL[f].points)
                if (p >= m->points) {
                    why = "a face names a point the mesh lacks";
                    return nullptr;
                }
    }
    return scene;
}

std::unique_ptr<kro_meshscene> kro_meshscene::read_file(const std::string &path, std::string &why)
{
    struct stat st {};
    // Folders, pipes and devices are refused here, since their size says nothing about what could
    // be read.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the file cannot be opened";
        return nullptr;
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<unsigned long long>(st.st_size) > max_file_bytes) {
        why = "the file is larger than 64 MiB";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    // Exactly the size reported by stat is read; a file that has become shorter since then fails
    // here.
    if (!in || !in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        why = "the file cannot be read";
        return nullptr;
    }
    return read_bytes(bytes.data(), bytes.size(), why);
}

size_t kro_meshscene::mesh_count() const
{
    size_t n = 0;
    for (Lib3dsMesh *m = file->meshes; m; m = m->next)
        ++n;
    return n;
}

std::string kro_meshscene::mesh_name(size_t mesh) const
{
    Lib3dsMesh *m = mesh_at(file, mesh);
    return m ? std::string(m->name) : std::string();
}

// A name too long for the library's fixed array is cut to fit; an index past the end changes
// nothing.
void kro_meshscene::set_mesh_name(size_t mesh, const std::string &name)
{
    if (Lib3dsMesh *m = mesh_at(file, mesh)) {
        std::strncpy(m->name, name.c_str(), sizeof m->name - 1);
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand.
        m->name[sizeof m->name - 1] = 0;
    }
}

long kro_meshscene::find_mesh(const std::string &name) const { return first_mesh_named(file, name.c_str()); }

bool kro_meshscene::mesh_centre(size_t mesh, float centre[3]) const
{
    // Zeroed first, so the caller has defined values even when the result is false.
    centre[0] = centre[1] = centre[2] = 0;
    Lib3dsMesh *m = mesh_at(file, mesh);
    if (!m || !m->points)
        return false;
    // From the points themselves: the library's box starts at the smallest
    // positive float, which is wrong for a mesh below 0.
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = m->pointL[0].pos[a];
    for (Lib3dsDword p = 1; p < m->points; ++p)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], m->pointL[p].pos[a]);
            hi[a] = std::max(hi[a], m->pointL[p].pos[a]);
        }
    // The middle of the bounding box, not the mean of the points: extremes of -4 and -2 give -3
    // however the points are spread.
    for (int a = 0; a < 3; ++a)
        centre[a] = (lo[a] + hi[a]) / 2;
    return true;
}

size_t kro_meshscene::mesh_face_count(size_t mesh) const
{
    Lib3dsMesh *m = mesh_at(file, mesh);
    return m ? m->faces : 0;
}

// Returns a flat list, normal before position, three corners per face and no sharing between
// faces. An unknown mesh or one without faces gives an empty list.
std::vector<float> kro_meshscene::mesh_triangles(size_t mesh) const
{
    std::vector<float> out;
    Lib3dsMesh *m = mesh_at(file, mesh);
    if (!m || !m->faces)
        return out;
    // One normal for each corner, not for each point; the library writes three per face into this
    // array, so it must have its full size beforehand. The cast relies on a Lib3dsVector being
    // three floats.
    std::vector<std::array<float, 3>> normals(size_t(3) * m->faces);
    lib3ds_mesh_calculate_normals(m, reinterpret_cast<Lib3dsVector *>(normals.data()));
    // 3 corners of 6 floats make 18 per face, so the inserts never reallocate.
    out.reserve(size_t(18) * m->faces);
    for (Lib3dsDword f = 0; f < m->faces; ++f)
        for (int c = 0; c < 3; ++c) {
            const std::array<float, 3> &n = normals[3 * f + c];
            const float *p = m->pointL[m->faceL[f].points[c]].pos;
            out.insert(out.end(), {n[0], n[1], n[2], p[0], p[1], p[2]});
        }
    return out;
}

bool kro_meshscene::mesh_inverse_matrix(size_t mesh, float out[16]) const
{
    Lib3dsMesh *m = mesh_at(file, mesh);
    if (!m)
        return false;
    Lib3dsMatrix inverse;
    // lib3ds_matrix_inv works in place, so a copy is inverted and the mesh keeps its matrix.
    lib3ds_matrix_copy(inverse, m->matrix);
    // A singular matrix has no inverse; out is then left untouched.
    if (!lib3ds_matrix_inv(inverse))
        return false;
    std::memcpy(out, &inverse[0][0], 16 * sizeof(float));
    return true;
}

bool kro_meshscene::has_nodes() const { return file->nodes != nullptr; }

void kro_meshscene::add_object_node(const std::string &name)
{
    Lib3dsNode *node = lib3ds_node_new_object();
    // What is thrown is a string literal, so a handler has to catch const char *.
    if (!node)
        throw "Out of memory";
    std::strncpy(node->name, name.c_str(), sizeof node->name - 1);
    node->name[sizeof node->name - 1] = 0;
    // Parent 0 would match the new node's own id 0: the library's insertion
    // would then hang it below itself.
    node->parent_id = LIB3DS_NO_PARENT;
    // The file takes the node over here and frees it together with the scene.
    lib3ds_file_insert_node(file, node);
}

std::vector<kro_meshnode> kro_meshscene::node_tree() const
{
    std::vector<kro_meshnode> out;
    copy_node(file, file->nodes, out);
    return out;
}
