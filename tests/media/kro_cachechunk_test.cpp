#include "media/kro_cachechunk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <sstream>

#include "kro_test_support.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        v[at + k] = uint8_t(x >> (8 * k));
}

kro_chunk_header sample_header(int frames)
{
    kro_chunk_header h;
    h.creation_time = 0x01020304;
    h.frames_in_chunk = frames;
    h.codec_tag = "kro2";
    h.width = 8;
    h.height = 4;
    h.frame_period_us = 40000;
    h.source_name = "clip.mov";
    return h;
}

// A chunk file in memory with the given record payload lengths.
std::vector<uint8_t> chunk_image(int announced, const std::vector<int> &payloads)
{
    std::ostringstream s;
    write_chunk_header(s, sample_header(announced));
    std::vector<uint8_t> v = bytes_of(s.str());
    for (int len : payloads) {
        const size_t at = v.size();
        v.resize(at + 4 + size_t(len), 0x5A);
        put32(v, at, uint32_t(at + 4 + size_t(len)));
    }
    return v;
}

}  // namespace

TEST(ChunkHeader, GoldenBytes)
{
    std::ostringstream s;
    EXPECT_EQ(write_chunk_header(s, sample_header(20)), 333);
    const std::vector<uint8_t> got = bytes_of(s.str());
    ASSERT_EQ(got.size(), 333u);

    std::vector<uint8_t> want(333, 0);
    std::memcpy(&want[0], "kroventis", 9);
    const uint8_t numbers[] = {
        4, 0, 0, 0,                   // 32 format version
        0x36, 0x0A, 0, 0,             // 36 writer version 2614
        0x04, 0x03, 0x02, 0x01,       // 40 creation time
        20, 0, 0, 0,                  // 44 frames in chunk
        0x4D, 0x01, 0, 0,             // 48 first record 333
        'k', 'r', 'o', '2',           // 52 codec tag
        8, 0, 0, 0,                   // 56 width
        4, 0, 0, 0,                   // 60 height
        0x40, 0x9C, 0, 0,             // 64 40000 us per frame
    };
    std::memcpy(&want[32], numbers, sizeof numbers);
    std::memcpy(&want[68], "clip.mov", 8);
    std::memcpy(&want[324], "osx", 3);
    EXPECT_EQ(got, want);

    kro_chunk_header back;
    ASSERT_TRUE(decode_chunk_header(got.data(), got.size(), back));
    EXPECT_EQ(back.writer_version, 2614);
    EXPECT_EQ(back.codec_tag, "kro2");
    EXPECT_EQ(back.frame_period_us, 40000);
    EXPECT_EQ(back.source_name, "clip.mov");
}

TEST(ChunkHeader, SourceNameKeepsAtMost256Bytes)
{
    kro_chunk_header h = sample_header(1);
    h.source_name = std::string(300, 'p');
    uint8_t bytes[332];
    encode_chunk_header(h, bytes);
    EXPECT_EQ(bytes[68 + 255], 'p');
    EXPECT_EQ(bytes[324], 'o');
}

TEST(ChunkFileName, NamesTheFirstFrameOfTheChunk)
{
    EXPECT_EQ(chunk_file_name(0), "__0.krc");
    EXPECT_EQ(chunk_file_name(49), "__0.krc");
    EXPECT_EQ(chunk_file_name(120), "__100.krc");
    EXPECT_EQ(chunk_file_path("/c/clip", 77), "/c/clip/__50.krc");
    EXPECT_EQ(chunk_file_path("/c/clip/", 77), "/c/clip/__50.krc");
}

TEST(ChunkWriter, EveryRecordRoundTripsIncludingIncompressibleFrames)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("__0.krc");
    std::mt19937 rng(9);
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(std::vector<uint8_t>(4096, 0));  // packs well
    std::vector<uint8_t> noise(4096);
    for (auto &b : noise)
        b = uint8_t(rng());
    frames.push_back(noise);                            // LZF output larger than input
    frames.push_back(std::vector<uint8_t>(8, 0xC3));   // a tiny frame (one DXT1 block)
    std::vector<uint8_t> tiny_noise = {1, 200, 3, 99, 17, 250, 8, 61};
    frames.push_back(tiny_noise);

    kro_chunk_writer w;
    ASSERT_TRUE(w.open(path, sample_header(int(frames.size())))) << w.error();
    EXPECT_EQ(chunk_write_lock_name(), path);
    for (auto &f : frames)
        ASSERT_TRUE(w.write_frame(f.data(), unsigned(f.size()))) << w.error();
    EXPECT_FALSE(kro_test::file_exists(path)) << "nothing at the target before commit";
    ASSERT_TRUE(w.commit()) << w.error();
    EXPECT_EQ(chunk_write_lock_name(), "nowritelockedfile");

    const std::string file = kro_test::read_file(path);
    const auto *buf = reinterpret_cast<const uint8_t *>(file.data());
    EXPECT_EQ(buf[332], 0);
    const auto c = parse_chunk(buf, file.size(), 0, 100);
    ASSERT_EQ(c.verdict, kro_chunk_verdict::accepted) << c.reason;
    ASSERT_EQ(c.payload_offsets.size(), frames.size());
    EXPECT_EQ(c.payload_offsets.back() + c.payload_lengths.back(), long(file.size()));
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_GT(c.payload_lengths[k], 0);
        std::vector<uint8_t> out(frames[k].size());
        EXPECT_EQ(unpack_frame(buf + c.payload_offsets[k], unsigned(c.payload_lengths[k]), out.data(),
                               unsigned(out.size())),
                  frames[k].size())
            << "record " << k;
        EXPECT_EQ(out, frames[k]);
        EXPECT_EQ(c.frame_numbers[k], long(k));
    }
}

TEST(ChunkWriter, PackedRecordsFromTheCallerAndRefusals)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("__50.krc");
    std::vector<uint8_t> frame(1000, 7), packed;
    ASSERT_TRUE(pack_frame(frame.data(), unsigned(frame.size()), packed));
    std::vector<uint8_t> noise(64);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 73 + 11);
    std::vector<uint8_t> packed_noise(lzf_pack_bound(64));
    const unsigned n = pack_frame_into(noise.data(), 64, packed_noise.data(), unsigned(packed_noise.size()));
    ASSERT_GT(n, 0u);

    kro_chunk_writer w;
    ASSERT_TRUE(w.open(path, sample_header(2)));
    EXPECT_FALSE(w.write_packed(packed.data(), 0)) << "an empty record would read as a valid frame";
    // A refused write spoils the file: commit must not publish it.
    EXPECT_TRUE(w.write_packed(packed.data(), unsigned(packed.size())));
    EXPECT_TRUE(w.write_packed(packed_noise.data(), n));
    EXPECT_FALSE(w.commit());
    EXPECT_FALSE(kro_test::file_exists(path));

    ASSERT_TRUE(w.open(path, sample_header(2)));
    EXPECT_TRUE(w.write_packed(packed.data(), unsigned(packed.size())));
    EXPECT_TRUE(w.write_packed(packed_noise.data(), n));
    ASSERT_TRUE(w.commit()) << w.error();
    const std::string file = kro_test::read_file(path);
    const auto c = parse_chunk(reinterpret_cast<const uint8_t *>(file.data()), file.size(), 50, 120);
    ASSERT_EQ(c.verdict, kro_chunk_verdict::accepted) << c.reason;
    EXPECT_EQ(c.frame_numbers, (std::vector<long>{50, 51}));
}

TEST(ChunkWriter, AbandonedAndFailedWritesLeaveTheOldFile)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("__0.krc");
    kro_test::write_file(path, "old");
    {
        kro_chunk_writer w;
        ASSERT_TRUE(w.open(path, sample_header(1)));
        uint8_t f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(w.write_frame(f, 8));
    }  // destroyed without commit
    EXPECT_EQ(kro_test::read_file(path), "old");
    EXPECT_EQ(chunk_write_lock_name(), "nowritelockedfile");

    kro_chunk_writer w;
    EXPECT_FALSE(w.open(dir.file("missing/__0.krc"), sample_header(1)));
    EXPECT_FALSE(w.error().empty());
    EXPECT_FALSE(w.write_frame("x", 1));
}

TEST(ChunkParse, DamagedAndTruncatedFiles)
{
    struct tcase {
        const char *what;
        std::vector<uint8_t> file;
        long first, frame_count;
        kro_chunk_verdict verdict;
        size_t records;
    };
    std::vector<int> fifty(50, 10), fortynine(49, 10), fortyeight(48, 10);
    std::vector<tcase> cases;
    cases.push_back({"complete", chunk_image(50, fifty), 0, 120, kro_chunk_verdict::accepted, 50});
    cases.push_back({"49 of 50", chunk_image(50, fortynine), 0, 120, kro_chunk_verdict::accepted, 49});
    {
        // 48 records and an explicit end marker: refused but not cut short.
        auto v = chunk_image(50, fortyeight);
        const size_t at = v.size();
        v.resize(at + 4);
        put32(v, at, uint32_t(at));
        cases.push_back({"48 of 50, ended", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    cases.push_back({"cut after 10 records", chunk_image(50, std::vector<int>(10, 10)), 0, 120,
                     kro_chunk_verdict::truncated, 0});
    {
        auto v = chunk_image(50, fifty);
        v.resize(v.size() - 3);  // the last record reaches past the end
        cases.push_back({"last record cut", v, 0, 120, kro_chunk_verdict::truncated, 0});
    }
    {
        auto v = chunk_image(50, fifty);
        put32(v, 333 + 14 * 5, 0xFFFFFF00u);  // next far outside the file
        cases.push_back({"next outside", v, 0, 120, kro_chunk_verdict::truncated, 0});
    }
    {
        auto v = chunk_image(50, fifty);
        put32(v, 333 + 14 * 2, 333 + 14 * 2 - 20);  // points backwards
        cases.push_back({"next backwards", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, fifty);
        put32(v, 333 + 14 * 2, 333 + 14 * 2 + 2);  // inside its own next field
        cases.push_back({"next inside record", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, fifty);
        v[0] = 'K';
        cases.push_back({"magic", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, fifty);
        put32(v, 32, 5);
        cases.push_back({"format 5", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, fifty);
        put32(v, 48, 0x7FFFFFF0u);
        cases.push_back({"first record outside", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    cases.push_back({"announces 51", chunk_image(51, std::vector<int>(51, 10)), 0, 120,
                     kro_chunk_verdict::refused, 0});
    cases.push_back({"announces 0", chunk_image(0, fifty), 0, 120, kro_chunk_verdict::refused, 0});
    cases.push_back({"header short", std::vector<uint8_t>(100, 0), 0, 120, kro_chunk_verdict::refused, 0});
    cases.push_back({"last chunk of 20", chunk_image(20, std::vector<int>(20, 10)), 100, 120,
                     kro_chunk_verdict::accepted, 20});
    cases.push_back({"records past the medium's end are not taken", chunk_image(50, fifty), 100, 120,
                     kro_chunk_verdict::accepted, 20});

    for (const auto &c : cases) {
        const auto r = parse_chunk(c.file.data(), c.file.size(), c.first, c.frame_count);
        EXPECT_EQ(int(r.verdict), int(c.verdict)) << c.what << ": " << r.reason;
        if (c.verdict == kro_chunk_verdict::accepted) {
            EXPECT_EQ(r.payload_offsets.size(), c.records) << c.what;
            for (size_t k = 0; k < r.payload_offsets.size(); ++k)
                EXPECT_LE(size_t(r.payload_offsets[k] + r.payload_lengths[k]), c.file.size()) << c.what;
        }
    }
}

TEST(ChunkParse, OldWriterHeaderDoesNotDescribeTheMedium)
{
    auto v = chunk_image(2, {10, 10});
    EXPECT_TRUE(parse_chunk(v.data(), v.size(), 0, 2).header_describes_medium);
    put32(v, 36, 1500);
    const auto r = parse_chunk(v.data(), v.size(), 0, 2);
    EXPECT_EQ(r.verdict, kro_chunk_verdict::accepted);
    EXPECT_FALSE(r.header_describes_medium);
}

TEST(ChunkLockNames, DefaultsAndMatching)
{
    EXPECT_EQ(chunk_read_lock_name(), "noreadlockedfile");
    set_chunk_read_lock_name("/c/__0.krc");
    EXPECT_TRUE(chunk_path_locked("/c/__0.krc"));
    EXPECT_FALSE(chunk_path_locked("/c/__50.krc"));
    set_chunk_read_lock_name("");
    EXPECT_EQ(chunk_read_lock_name(), "noreadlockedfile");
    EXPECT_FALSE(chunk_path_locked("/c/__0.krc"));
}
