/*
 * Pins the shader cache's key, its record bytes and its folder store, each test building on what
 * the one before it settled. The key is a seeded hash run over both sources, the record carries
 * that key along with the sources, and the store names its files after it. Damaged input is put
 * together by hand from the helpers below, so lengths and keys can be wrong in ways the encoder
 * would not produce.
 */
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/kro_shadercache.h"
#include "kro_test_support.h"

namespace {

uint32_t hash_of(const std::string &s, uint32_t seed = 0) { return murmur_hash2(s.data(), s.size(), seed); }

// Lowest byte first whatever the host's byte order: 2614 is 0x0A36 and gives 36 0A 00 00.
std::string u32le(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// Takes the key and both lengths as given and does not compare them with the texts, so a row can
// state a length that is false.
std::string raw_record(uint32_t format, uint32_t key, uint32_t n, const std::string &v, uint32_t m,
                       const std::string &f)
{
    return u32le(format) + u32le(key) + u32le(n) + v + u32le(m) + f;
}

}  // namespace

TEST(ShaderCacheKey, MurmurHash2ReferenceValues)
{
    // Values of the reference algorithm (every tail length, two seeds).
    EXPECT_EQ(hash_of(""), 0u);
    // The texts of one to three letters are all tail; "abcd" is one whole block with no tail, and
    // "hello" is a block and one byte.
    EXPECT_EQ(hash_of("a"), 2456313694u);
    EXPECT_EQ(hash_of("ab"), 446775395u);
    EXPECT_EQ(hash_of("abc"), 324500635u);
    EXPECT_EQ(hash_of("abcd"), 646393889u);
    EXPECT_EQ(hash_of("hello"), 3848350155u);
    EXPECT_EQ(hash_of("The quick brown fox jumps over the lazy dog"), 556214736u);
    // A seed other than zero still gets mixed when there are no bytes, so the result is not 0 as
    // it is with seed 0.
    EXPECT_EQ(hash_of("", 0x9747b28c), 275646681u);
    EXPECT_EQ(hash_of("hello", 0x9747b28c), 2132663229u);
}

TEST(ShaderCacheKey, RolesArePartOfTheKey)
{
    const std::string a = "void main() { gl_FragColor = vec4(1.0); }", b = "void main() {}";
    EXPECT_NE(shader_source_key(a, b), shader_source_key(b, a));
    // The same text in both roles must not cancel out, as it would if two separate hashes were
    // combined by exclusive or.
    EXPECT_NE(shader_source_key(a, a), 0u);
    EXPECT_NE(shader_source_key(a, a), shader_source_key(b, b));
    // An empty vertex source hashes to 0, and that 0 is then the seed for the fragment source.
    EXPECT_EQ(shader_source_key("", a), hash_of(a));
    EXPECT_EQ(shader_source_key(a, b), hash_of(b, hash_of(a)));
}

TEST(ShaderCacheFile, RecordBytesAreFixed)
{
    shader_cache_record r;
    r.vertex_source = "vx";
    r.fragment_source = "frag";
    r.key = shader_source_key(r.vertex_source, r.fragment_source);
    const std::string bytes = encode_shader_cache_record(r);
    // The literals pass their lengths because they hold zero bytes, at which a string made from a
    // bare pointer would end.
    EXPECT_EQ(bytes, std::string("\x36\x0a\0\0", 4) + u32le(r.key) + std::string("\x02\0\0\0vx", 6) +
                         std::string("\x04\0\0\0frag", 8));
    shader_cache_record back;
    std::string why;
    ASSERT_TRUE(decode_shader_cache_record(bytes, back, why)) << why;
    EXPECT_EQ(back.vertex_source, "vx");
    EXPECT_EQ(back.fragment_source, "frag");

    shader_cache_record empty;
    empty.fragment_source = "f";
    empty.key = shader_source_key("", "f");
    // Four numbers of four bytes and one byte of fragment source make 17.
    EXPECT_EQ(encode_shader_cache_record(empty).size(), 17u);
    ASSERT_TRUE(decode_shader_cache_record(encode_shader_cache_record(empty), back, why)) << why;
    // The record still held "vx" from the first decode, so an empty source has to replace the old
    // text.
    EXPECT_EQ(back.vertex_source, "");
}

TEST(ShaderCacheFile, DamagedRecordsAreRefused)
{
    const std::string v = "vert", f = "frag";
    const uint32_t key = shader_source_key(v, f);
    const std::string good = raw_record(2614, key, 4, v, 4, f);
    struct row {
        const char *what;
        std::string bytes;
    };
    // In the good record the fragment's length starts at byte 16, so cutting at 18 splits it.
    // Swapping two sources of four bytes leaves the lengths right, and only the key gives it away.
    // In the last row the key fits "ve", which is what a reader stopping at the zero byte would
    // see.
    const row rows[] = {
        {"empty file", ""},
        {"header cut", good.substr(0, 6)},
        {"other format", raw_record(2613, key, 4, v, 4, f)},
        {"vertex length past the end", raw_record(2614, key, 0xFFFFFFFFu, v, 4, f)},
        {"fragment length past the end", raw_record(2614, key, 4, v, 5, f)},
        {"fragment length missing", good.substr(0, 12 + 4 + 2)},
        {"fragment cut", good.substr(0, good.size() - 1)},
        {"trailing bytes", good + "x"},
        {"key of other sources", raw_record(2614, key + 1, 4, v, 4, f)},
        {"swapped roles", raw_record(2614, key, 4, f, 4, v)},
        {"zero byte inside", raw_record(2614, shader_source_key("ve", f), 4, std::string("ve\0t", 4), 4, f)},
    };
    for (const row &r : rows) {
        shader_cache_record out;
        out.key = 77;
        std::string why;
        EXPECT_FALSE(decode_shader_cache_record(r.bytes, out, why)) << r.what;
        EXPECT_FALSE(why.empty()) << r.what;
        EXPECT_EQ(out.key, 77u) << r.what << ": nothing taken from a bad file";
    }
    // The undamaged bytes must pass, or the rows above might be refused for something they all
    // share.
    shader_cache_record out;
    std::string why;
    EXPECT_TRUE(decode_shader_cache_record(good, out, why)) << why;
}

TEST(ShaderCacheFolder, SavesAndLoadsRecordsAndSkipsStrangers)
{
    kro_test::temp_dir tmp;
    kro_shadercache store(tmp.path() + "/a/b/kro_shadercache");
    ASSERT_TRUE(store.create_folder());
    shader_cache_record r{0, "", "void main() {}"};
    r.key = shader_source_key(r.vertex_source, r.fragment_source);
    ASSERT_TRUE(store.save(r));
    EXPECT_EQ(store.file_path(r.key), store.folder() + "/" + std::to_string(r.key) + ".kro_shadercache");
    EXPECT_EQ(kro_test::read_file(store.file_path(r.key)), encode_shader_cache_record(r));

    // Not cache files: a hidden one, another extension, a folder, a damaged file.
    kro_test::write_file(store.folder() + "/.1.kro_shadercache", encode_shader_cache_record(r));
    // This file and the hidden one hold a valid record, so only their names can keep them out.
    kro_test::write_file(store.folder() + "/2.kro_shadercache.bak", encode_shader_cache_record(r));
    std::filesystem::create_directory(store.folder() + "/3.kro_shadercache");
    const std::string damaged = store.folder() + "/4.kro_shadercache";
    kro_test::write_file(damaged, raw_record(2613, 4, 0, "", 0, ""));

    // A second store on the same folder has to get its records from the disk.
    kro_shadercache fresh(store.folder());
    auto records = fresh.load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, r.key);
    EXPECT_EQ(records[0].fragment_source, r.fragment_source);
    EXPECT_TRUE(kro_test::file_exists(damaged)) << "a bad file is left where it is";

    kro_shadercache missing(tmp.path() + "/nowhere");
    EXPECT_TRUE(missing.load().empty());
}
