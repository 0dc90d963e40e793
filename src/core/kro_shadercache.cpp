/*
 * Turns vertex and fragment source pairs into checked binary records and keeps each in a file
 * named after its key. The key is a hash of both sources, so the same pair leads to the same file
 * and decoding can tell whether key and sources still fit. Saving encodes a record and hands the
 * bytes to the file replacement; loading lists the folder, reads the files in sorted order and
 * returns only what decodes. Hashing and encoding both end a source before its first zero byte.
 */
#include "core/kro_shadercache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/kro_error.h"
#include "core/kro_replacefile.h"

namespace fs = std::filesystem;

namespace {

const char *const cache_extension = ".kro_shadercache";

// Generated sources run to some tens of kilobytes; a larger file is not ours.
constexpr uint64_t max_cache_file_size = 16u << 20;

// Low byte first whatever the host's byte order: 2614 is 0x0A36 and becomes 36 0A 00 00.
void put_u32(std::string &out, uint32_t v)
{
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

bool get_u32(const std::string &in, uint64_t &offset, uint32_t &v)
{
    // The size test comes first because size - 4 is unsigned and would wrap to a huge number for a
    // shorter text.
    if (in.size() < 4 || offset > in.size() - 4)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(in.data() + offset);
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    offset += 4;
    return true;
}

bool get_bytes(const std::string &in, uint64_t &offset, uint32_t length, std::string &out)
{
    // The length is compared with what remains: of 10 bytes at offset 8, a length of 3 exceeds the
    // 2 left. The offset test before it keeps the subtraction from wrapping.
    if (offset > in.size() || length > in.size() - offset)
        return false;
    out.assign(in, offset, length);
    offset += length;
    return true;
}

// A source is stored up to its first zero byte, as GL reads it.
std::string up_to_zero(const std::string &s) { return std::string(s.c_str()); }

}  // namespace

uint32_t murmur_hash2(const void *data, size_t length, uint32_t seed)
{
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    uint32_t h = seed ^ static_cast<uint32_t>(length);
    const auto *p = static_cast<const unsigned char *>(data);
    while (length >= 4) {
        // Built from single bytes, so the data needs no alignment and the hash, which names the
        // cache files, does not depend on the host's byte order.
        uint32_t k = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        length -= 4;
    }
    // One to three bytes may remain. The cases fall through so that each adds its byte and the
    // multiplication happens once; with no byte left, none applies.
    switch (length) {
    case 3: h ^= uint32_t(p[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(p[1]) << 8; [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

uint32_t shader_source_key(const std::string &vertex, const std::string &fragment)
{
    // The vertex hash seeds the fragment hash, so equal or swapped sources
    // do not cancel out as an XOR of the two hashes would.
    const std::string v = up_to_zero(vertex), f = up_to_zero(fragment);
    return murmur_hash2(f.data(), f.size(), murmur_hash2(v.data(), v.size(), 0));
}

std::string encode_shader_cache_record(const shader_cache_record &record)
{
    const std::string v = up_to_zero(record.vertex_source), f = up_to_zero(record.fragment_source);
    std::string out;
    out.reserve(16 + v.size() + f.size());
    put_u32(out, shader_cache_format);
    // The key is written as given, not computed here; decoding accepts the record only if it
    // equals shader_source_key of the two sources.
    put_u32(out, record.key);
    put_u32(out, static_cast<uint32_t>(v.size()));
    out += v;
    put_u32(out, static_cast<uint32_t>(f.size()));
    out += f;
    return out;
}

bool decode_shader_cache_record(const std::string &bytes, shader_cache_record &record, std::string &why)
{
    uint64_t offset = 0;
    uint32_t format = 0, key = 0, n = 0, m = 0;
    // Filled locally, so the caller's record stays untouched on failure.
    shader_cache_record r;
    if (!get_u32(bytes, offset, format) || !get_u32(bytes, offset, key)) {
        why = "shorter than its header";
        return false;
    }
    if (format != shader_cache_format) {
        why = "format number " + std::to_string(format);
        return false;
    }
    if (!get_u32(bytes, offset, n) || !get_bytes(bytes, offset, n, r.vertex_source)) {
        why = "vertex source runs past the end";
        return false;
    }
    if (!get_u32(bytes, offset, m) || !get_bytes(bytes, offset, m, r.fragment_source)) {
        why = "fragment source runs past the end";
        return false;
    }
    if (offset != bytes.size()) {
        why = "bytes after the fragment source";
        return false;
    }
    // shader_source_key stops at a zero byte, so bytes behind one would go unnoticed by the key
    // test below.
    if (r.vertex_source.find('\0') != std::string::npos || r.fragment_source.find('\0') != std::string::npos) {
        why = "zero byte inside a source";
        return false;
    }
    if (shader_source_key(r.vertex_source, r.fragment_source) != key) {
        why = "key does not match its sources";
        return false;
    }
    r.key = key;
    record = std::move(r);
    return true;
}

kro_shadercache::kro_shadercache(std::string folder) : dir(std::move(folder)) {}

bool kro_shadercache::create_folder() const
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

std::string kro_shadercache::file_path(uint32_t key) const
{
    // At most ten digits, the 16-character extension and the terminator take 27 of the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "%u%s", key, cache_extension);
    return dir + "/" + name;
}

std::vector<shader_cache_record> kro_shadercache::load() const
{
    std::vector<shader_cache_record> records;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t ext = std::strlen(cache_extension);
        // Matching the end of the name also leaves out the temporaries of a save, such as
        // 7.kro_shadercache.tmp123_0.
        if (name.empty() || name[0] == '.' || name.size() <= ext ||
            name.compare(name.size() - ext, ext, cache_extension) != 0)
            continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec))
            files.push_back(it->path());
    }
    // Directory order is unspecified, and sorting makes it repeatable. It goes by text, so
    // 10.kro_shadercache comes before 9.kro_shadercache.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        std::error_code size_ec;
        uintmax_t size = fs::file_size(file, size_ec);
        if (size_ec)
            continue;
        // Tested before the buffer is allocated, so an oversized file costs no memory.
        if (size > max_cache_file_size) {
            log_message("shader cache: ignoring %s: too large\n", file.c_str());
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::string bytes(static_cast<size_t>(size), '\0');
        // A file that shrank since its size was taken fails the read; one that grew still has a
        // byte to peek. An empty file passes here and is refused by the decoder as shorter than
        // its header.
        if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF) {
            log_message("shader cache: ignoring %s: changed while read\n", file.c_str());
            continue;
        }
        shader_cache_record record;
        std::string why;
        if (!decode_shader_cache_record(bytes, record, why)) {
            log_message("shader cache: ignoring %s: %s\n", file.c_str(), why.c_str());
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool kro_shadercache::save(const shader_cache_record &record) const
{
    const std::string path = file_path(record.key);
    return kro_replace_file(path, encode_shader_cache_record(record)).empty();
}
