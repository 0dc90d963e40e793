#pragma once
// The shader cache on disk: one file per linked GLSL program, so that the
// next start can link every known program before anything asks for it.
//
// File "<key>.kro_shadercache" (key in unsigned decimal), integers
// little-endian:
//
//   offset  size  field
//   0       4     format number, always 2614
//   4       4     source key
//   8       4     n: length of the vertex source in bytes
//   12      n     the vertex source, no terminator
//   12 + n  4     m: length of the fragment source in bytes
//   16 + n  m     the fragment source, no terminator
//
// The files come from outside the program: every length is checked against
// the file's size, the file must end right after the fragment source, and
// the stored key must be the key of the stored sources. Anything else marks a
// damaged file, which is ignored (and replaced when its program is saved).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// MurmurHash2, 32-bit, with its standard constants, tail and final mix;
// four-byte blocks read little-endian.
uint32_t murmur_hash2(const void *data, size_t length, uint32_t seed);

// The key of a vertex and fragment source pair. The roles are part of the
// key: swapping the sources gives another key.
uint32_t shader_source_key(const std::string &vertex, const std::string &fragment);

struct shader_cache_record {
    uint32_t key = 0;
    std::string vertex_source;
    std::string fragment_source;
};

inline constexpr uint32_t shader_cache_format = 2614;

// The bytes of one cache file.
std::string encode_shader_cache_record(const shader_cache_record &record);
// False, with the reason, for anything but a well-formed record of this format.
bool decode_shader_cache_record(const std::string &bytes, shader_cache_record &record, std::string &why);

// One cache folder.
class kro_shadercache {
public:
    explicit kro_shadercache(std::string folder);

    const std::string &folder() const { return dir; }
    // Creates the folder with its missing parents; false when it cannot.
    bool create_folder() const;
    // The well-formed records of the folder's cache files, in file-name order;
    // damaged files are logged and skipped.
    std::vector<shader_cache_record> load() const;
    // Writes one record through a temporary file renamed over the old one;
    // false when it cannot be written.
    bool save(const shader_cache_record &record) const;
    std::string file_path(uint32_t key) const;

private:
    std::string dir;
};
