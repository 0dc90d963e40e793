/*
 * Tests the chunk files that hold up to 50 packed frames: header bytes, file names, the writer,
 * the parser and the lock names. A file is a 332-byte header, a zero byte, then records made of a
 * 4-byte offset of the next record and an LZF payload. The helpers build such files in memory, and
 * the parser tests patch single fields at known offsets before calling parse_chunk. The writer
 * tests go through open, write and commit on disk and parse the result, since a file appears at
 * its target with commit and not before. The write lock name is shared state that follows the open
 * writer.
 */
#include "media/kro_cachechunk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <sstream>

#include "kro_test_support.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Overwrites four existing bytes, lowest first, and does not grow the vector: at + 4 must lie
// within it.
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        v[at + k] = uint8_t(x >> (8 * k));
}

// The 8 x 4 size and the tag go together with 16-byte frames: two DXT1 blocks of 8 bytes each.
// Changing one without the other makes the parser refuse the images built from this header.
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

// Frame k of the sample geometry (one 8 x 4 DXT1 frame, 16 bytes): no
// repeats, so LZF packs it as one literal run and every record is 21 bytes.
std::vector<uint8_t> sample_frame(int k, size_t n = 16)
{
    std::vector<uint8_t> f(n);
    for (size_t j = 0; j < n; ++j)
        f[j] = uint8_t(j * 7 + size_t(k));
    return f;
}
// Four bytes of next offset, one LZF control byte for the literal run and the 16 literals make 21.
// Record 2, for example, starts at 333 + 42 = 375.
constexpr size_t record_bytes = 21;
size_t record_at(int k) { return 333 + record_bytes * size_t(k); }

// A chunk file in memory announcing a number of frames and holding records
// of the sample frames (frame k of size sizes[k], 16 when not given).
std::vector<uint8_t> chunk_image(int announced, int records, const std::vector<size_t> &sizes = {})
{
    std::ostringstream s;
    write_chunk_header(s, sample_header(announced));
    std::vector<uint8_t> v = bytes_of(s.str());
    for (int k = 0; k < records; ++k) {
        std::vector<uint8_t> packed;
        const auto f = sample_frame(k, size_t(k) < sizes.size() ? sizes[size_t(k)] : 16);
        pack_frame(f.data(), unsigned(f.size()), packed);
        // The next field holds an absolute file offset known once the payload is appended, so its
        // four bytes are reserved first and filled last. For record 0 the field lies at 333 and
        // receives 354.
        const size_t at = v.size();
        v.resize(at + 4);
        v.insert(v.end(), packed.begin(), packed.end());
        put32(v, at, uint32_t(v.size()));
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

    // Bytes not set below must be zero, which covers the padding after the magic, the source name
    // and the platform text as well as the closing byte at 332.
    std::vector<uint8_t> want(333, 0);
    std::memcpy(&want[0], "kroventis", 9);
    // Numbers are stored lowest byte first: 0x36, 0x0A is 10 * 256 + 54 = 2614, and 0x40, 0x9C is
    // 156 * 256 + 64 = 40000.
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
    // The name field runs from 68 to 323. A name of 300 characters fills it without a closing zero
    // and must not spill into the platform text at 324.
    kro_chunk_header h = sample_header(1);
    h.source_name = std::string(300, 'p');
    uint8_t bytes[332];
    encode_chunk_header(h, bytes);
    EXPECT_EQ(bytes[68 + 255], 'p');
    EXPECT_EQ(bytes[324], 'o');
}

TEST(ChunkFileName, NamesTheFirstFrameOfTheChunk)
{
    // A chunk covers 50 frames, and its name carries the frame number rounded down to a multiple
    // of 50: 120 gives 100, 77 gives 50. The folder may come with or without its final slash.
    EXPECT_EQ(chunk_file_name(0), "__0.krc");
    EXPECT_EQ(chunk_file_name(49), "__0.krc");
    EXPECT_EQ(chunk_file_name(120), "__100.krc");
    EXPECT_EQ(chunk_file_path("/c/clip", 77), "/c/clip/__50.krc");
    EXPECT_EQ(chunk_file_path("/c/clip/", 77), "/c/clip/__50.krc");
}

TEST(ChunkWriter, EveryRecordRoundTripsIncludingIncompressibleFrames)
{
    kro_test::temp_dir dir;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(9);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto &b : v)
            b = uint8_t(rng());
        return v;
    };
    struct tcase {
        const char *tag;
        int width, height;
        std::vector<std::vector<uint8_t>> frames;
    };
    const std::vector<tcase> cases = {
        // Raw 32 x 32 pixels: one that packs well, one whose LZF output is
        // larger than its input.
        {"kro4", 32, 32, {std::vector<uint8_t>(4096, 0), noise(4096), noise(4096)}},
        // Tiny frames of one DXT1 block.
        {"kro2", 4, 4, {std::vector<uint8_t>(8, 0xC3), {1, 200, 3, 99, 17, 250, 8, 61}}},
    };
    for (const auto &tc : cases) {
        const std::string path = dir.file(std::string("__0_") + tc.tag + ".krc");
        kro_chunk_header header = sample_header(int(tc.frames.size()));
        header.codec_tag = tc.tag;
        header.width = tc.width;
        header.height = tc.height;
        kro_chunk_writer w;
        ASSERT_TRUE(w.open(path, header)) << w.error();
        // While a file is open its target path is the write lock name, and commit puts the neutral
        // name back.
        EXPECT_EQ(chunk_write_lock_name(), path);
        for (auto &f : tc.frames)
            ASSERT_TRUE(w.write_frame(f.data(), unsigned(f.size()))) << w.error();
        EXPECT_FALSE(kro_test::file_exists(path)) << "nothing at the target before commit";
        ASSERT_TRUE(w.commit()) << w.error();
        EXPECT_EQ(chunk_write_lock_name(), "nowritelockedfile");

        const std::string file = kro_test::read_file(path);
        const auto *buf = reinterpret_cast<const uint8_t *>(file.data());
        // The header proper ends at 331; this is the byte between it and the first record at 333.
        EXPECT_EQ(buf[332], 0);
        const auto c = parse_chunk(buf, file.size(), 0, 100);
        ASSERT_EQ(c.verdict, kro_chunk_verdict::accepted) << tc.tag << ": " << c.reason;
        ASSERT_EQ(c.payload_offsets.size(), tc.frames.size());
        // The last payload must end exactly at the end of the file, as nothing follows the final
        // record.
        EXPECT_EQ(c.payload_offsets.back() + c.payload_lengths.back(), long(file.size()));
        for (size_t k = 0; k < tc.frames.size(); ++k) {
            EXPECT_GT(c.payload_lengths[k], 0);
            std::vector<uint8_t> out(tc.frames[k].size());
            EXPECT_EQ(unpack_frame(buf + c.payload_offsets[k], unsigned(c.payload_lengths[k]), out.data(),
                                   unsigned(out.size())),
                      tc.frames[k].size())
                << tc.tag << " record " << k;
            EXPECT_EQ(out, tc.frames[k]);
            EXPECT_EQ(c.frame_numbers[k], long(k));
        }
    }
}

TEST(ChunkWriter, PackedRecordsFromTheCallerAndRefusals)
{
    kro_test::temp_dir dir;
    const std::string path = dir.file("__50.krc");
    std::vector<uint8_t> frame(64, 7), packed;
    ASSERT_TRUE(pack_frame(frame.data(), unsigned(frame.size()), packed));
    std::vector<uint8_t> noise(64);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 73 + 11);
    // LZF output can exceed its input, so the buffer takes the size lzf_pack_bound gives for 64
    // bytes rather than 64 itself.
    std::vector<uint8_t> packed_noise(lzf_pack_bound(64));
    const unsigned n = pack_frame_into(noise.data(), 64, packed_noise.data(), unsigned(packed_noise.size()));
    ASSERT_GT(n, 0u);

    kro_chunk_header header = sample_header(2);  // two raw 4 x 4 frames
    header.codec_tag = "kro4";
    header.width = header.height = 4;
    kro_chunk_writer w;
    ASSERT_TRUE(w.open(path, header));
    EXPECT_FALSE(w.write_packed(packed.data(), 0)) << "an empty record would read as a valid frame";
    // A refused write spoils the file: commit must not publish it.
    EXPECT_TRUE(w.write_packed(packed.data(), unsigned(packed.size())));
    // Writes after a refused one still return true. The failure shows again at commit, so a caller
    // that ignores a single result has to check commit.
    EXPECT_TRUE(w.write_packed(packed_noise.data(), n));
    EXPECT_FALSE(w.commit());
    EXPECT_FALSE(kro_test::file_exists(path));

    // Opening again with the same writer starts afresh: the earlier refusal no longer counts, and
    // the same two records are now published.
    ASSERT_TRUE(w.open(path, header));
    EXPECT_TRUE(w.write_packed(packed.data(), unsigned(packed.size())));
    EXPECT_TRUE(w.write_packed(packed_noise.data(), n));
    ASSERT_TRUE(w.commit()) << w.error();
    const std::string file = kro_test::read_file(path);
    // The first frame passed here is 50, so the two records come back as frames 50 and 51.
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
        // The inner scope ends the writer's life without commit; its destructor has to drop the
        // unfinished data and release the lock name while the old file stays.
        kro_chunk_writer w;
        ASSERT_TRUE(w.open(path, sample_header(1)));
        uint8_t f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(w.write_frame(f, 8));
    }  // destroyed without commit
    EXPECT_EQ(kro_test::read_file(path), "old");
    EXPECT_EQ(chunk_write_lock_name(), "nowritelockedfile");

    kro_chunk_writer w;
    // A missing folder is not created by open. The writer then carries an error text and refuses
    // frames.
    EXPECT_FALSE(w.open(dir.file("missing/__0.krc"), sample_header(1)));
    EXPECT_FALSE(w.error().empty());
    EXPECT_FALSE(w.write_frame("x", 1));
}

TEST(ChunkParse, DamagedAndTruncatedFiles)
{
    // first is the number of the chunk's first frame and frame_count the length of the whole
    // medium. records is the number of payloads expected back, which is 0 for the refused and
    // truncated rows.
    struct tcase {
        const char *what;
        std::vector<uint8_t> file;
        long first, frame_count;
        kro_chunk_verdict verdict;
        size_t records;
    };
    // The patches below find their fields through record_at, so the 21-byte record size is
    // confirmed before they are used.
    ASSERT_EQ(chunk_image(1, 1).size(), record_at(1)) << "records of the sample frames";
    std::vector<tcase> cases;
    cases.push_back({"complete", chunk_image(50, 50), 0, 120, kro_chunk_verdict::accepted, 50});
    // One missing frame is tolerated: 49 of 50 is accepted, while the next case with 48 is
    // refused.
    cases.push_back({"49 of 50", chunk_image(50, 49), 0, 120, kro_chunk_verdict::accepted, 49});
    {
        // 48 records and an explicit end marker: refused but not cut short.
        auto v = chunk_image(50, 48);
        const size_t at = v.size();
        v.resize(at + 4);
        // A next field that points at itself marks the end. With 48 records it lies at 333 + 48 *
        // 21 = 1341 and holds 1341.
        put32(v, at, uint32_t(at));
        cases.push_back({"48 of 50, ended", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    // Ending cleanly between records is not a file cut inside a record: it
    // is refused and kept, like the explicit end.
    cases.push_back({"ends after 10 records", chunk_image(50, 10), 0, 120, kro_chunk_verdict::refused, 0});
    {
        auto v = chunk_image(50, 50);
        // The last next field still says 1383 while the file now ends at 1380, which counts as
        // truncated and not as refused.
        v.resize(v.size() - 3);  // the last record reaches past the end
        cases.push_back({"last record cut", v, 0, 120, kro_chunk_verdict::truncated, 0});
    }
    {
        auto v = chunk_image(50, 50);
        put32(v, record_at(5), 0xFFFFFF00u);  // next far outside the file
        cases.push_back({"next outside", v, 0, 120, kro_chunk_verdict::truncated, 0});
    }
    {
        auto v = chunk_image(50, 50);
        put32(v, record_at(2), uint32_t(record_at(2) - 20));  // points backwards
        cases.push_back({"next backwards", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, 50);
        // Record 2 starts at 375 and its next field covers 375 to 378, so a next offset of 377
        // leaves no room for a payload.
        put32(v, record_at(2), uint32_t(record_at(2) + 2));  // inside its own next field
        cases.push_back({"next inside record", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    // The offsets in these two files are consistent; they are refused because a frame unpacks to
    // 15 or 17 bytes where 8 x 4 DXT1 needs 16.
    cases.push_back({"a record of 15 bytes", chunk_image(5, 5, {16, 16, 15}), 0, 5, kro_chunk_verdict::refused, 0});
    cases.push_back({"a record of 17 bytes", chunk_image(5, 5, {16, 17}), 0, 5, kro_chunk_verdict::refused, 0});
    {
        auto v = chunk_image(5, 5);
        // Offset 4 of a record is the first packed byte. 0xE0 turns the literal run into a long
        // back reference, and nothing has been unpacked yet that it could refer to.
        v[record_at(1) + 4] = 0xE0;  // a back reference before the frame's start
        cases.push_back({"damaged packing", v, 0, 5, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(5, 5);
        v.insert(v.end(), 9, 0);
        cases.push_back({"bytes after the last record", v, 0, 5, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(5, 5);
        // The width is at offset 56. The records still unpack to 16 bytes each, so header and
        // payload no longer agree.
        put32(v, 56, 16);  // 16 x 4 DXT1 is 32 bytes a frame
        cases.push_back({"header geometry", v, 0, 5, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(5, 5);
        v[55] = '9';
        cases.push_back({"unknown codec", v, 0, 5, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, 50);
        v[0] = 'K';
        cases.push_back({"magic", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, 50);
        put32(v, 32, 5);
        cases.push_back({"format 5", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    {
        auto v = chunk_image(50, 50);
        // A first record outside the file is refused, whereas a next offset outside it, tested
        // above, gives truncated.
        put32(v, 48, 0x7FFFFFF0u);
        cases.push_back({"first record outside", v, 0, 120, kro_chunk_verdict::refused, 0});
    }
    cases.push_back({"announces 51", chunk_image(51, 51), 0, 120, kro_chunk_verdict::refused, 0});
    cases.push_back({"announces 0", chunk_image(0, 50), 0, 120, kro_chunk_verdict::refused, 0});
    cases.push_back({"header short", std::vector<uint8_t>(100, 0), 0, 120, kro_chunk_verdict::refused, 0});
    // Frames 100 to 119 are what is left of a 120-frame medium, so 20 records are complete here.
    // The following case holds 50 and has the same 20 taken.
    cases.push_back({"last chunk of 20", chunk_image(20, 20), 100, 120, kro_chunk_verdict::accepted, 20});
    cases.push_back({"records past the medium's end are not taken", chunk_image(50, 50), 100, 120,
                     kro_chunk_verdict::accepted, 20});

    for (const auto &c : cases) {
        const auto r = parse_chunk(c.file.data(), c.file.size(), c.first, c.frame_count);
        EXPECT_EQ(int(r.verdict), int(c.verdict)) << c.what << ": " << r.reason;
        EXPECT_EQ(r.payload_offsets.size(), c.records) << c.what;
        // Offset plus length must stay inside the buffer for each payload handed out, since
        // callers read directly from there.
        for (size_t k = 0; k < r.payload_offsets.size(); ++k)
            EXPECT_LE(size_t(r.payload_offsets[k] + r.payload_lengths[k]), c.file.size()) << c.what;
    }
}

// Uses the parse_chunk form that takes a medium. The file stays the same while the medium's size
// and flags vary, so a refusal comes from the comparison with the header.
TEST(ChunkParse, HeaderMustMatchTheMedium)
{
    const auto v = chunk_image(5, 5);
    kro_chunk_medium m;
    m.frame_count = 5;
    m.width = 8;
    m.height = 4;
    EXPECT_EQ(parse_chunk(v.data(), v.size(), m).verdict, kro_chunk_verdict::accepted);
    struct tcase {
        const char *what;
        int width, height;
        bool alpha, lossless;
        kro_chunk_verdict verdict;
    };
    const tcase cases[] = {
        {"another width", 12, 4, false, false, kro_chunk_verdict::refused},
        {"another height", 8, 8, false, false, kro_chunk_verdict::refused},
        {"DXT1 records for a medium with alpha", 8, 4, true, false, kro_chunk_verdict::refused},
        // The tag decides lossless: the medium follows the header.
        {"lossless medium, DXT1 tag", 8, 4, false, true, kro_chunk_verdict::accepted},
    };
    for (const auto &c : cases) {
        // The medium is reused, so all four varied fields are set on each pass and nothing carries
        // over from the previous case.
        m.width = c.width;
        m.height = c.height;
        m.alpha = c.alpha;
        m.lossless = c.lossless;
        const auto r = parse_chunk(v.data(), v.size(), m);
        EXPECT_EQ(int(r.verdict), int(c.verdict)) << c.what << ": " << r.reason;
    }
}

// The counting function must reach the same length as real unpacking without an output buffer, and
// 0 where that fails. Damaging each packed byte in turn covers control bytes, distances and
// literals alike.
TEST(ChunkParse, CountingUnpackerAgreesWithLzf)
{
    std::mt19937 rng(4);
    std::vector<uint8_t> frame(300);
    // Twenty equal bytes alternate with twenty random ones: indexes 40 to 59 hold 1, and 60 to 79
    // hold noise.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i % 40 < 20 ? i / 40 : rng());  // literals and back references
    std::vector<uint8_t> packed;
    ASSERT_TRUE(pack_frame(frame.data(), unsigned(frame.size()), packed));
    EXPECT_EQ(unpacked_frame_length(packed.data(), unsigned(packed.size()), 300), 300u);
    EXPECT_EQ(unpacked_frame_length(packed.data(), unsigned(packed.size()), 299), 0u) << "over the limit";
    std::vector<uint8_t> out(300);
    for (size_t at = 0; at < packed.size(); ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x20), uint8_t(0xFF)}) {
            auto damaged = packed;
            damaged[at] ^= flip;
            const unsigned counted = unpacked_frame_length(damaged.data(), unsigned(damaged.size()), 300);
            const unsigned real = unpack_frame(damaged.data(), unsigned(damaged.size()), out.data(), 300);
            EXPECT_EQ(counted, real) << "byte " << at << " flip " << int(flip);
        }
}

TEST(ChunkParse, OldWriterHeaderDoesNotDescribeTheMedium)
{
    auto v = chunk_image(2, 2);
    EXPECT_TRUE(parse_chunk(v.data(), v.size(), 0, 2).header_describes_medium);
    // The writer version is at offset 36. The frames of a file from version 1500 are still
    // accepted, but its header is not to be used as a description of the medium.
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
    // An empty name restores the neutral default, so no path stays locked after this test.
    set_chunk_read_lock_name("");
    EXPECT_EQ(chunk_read_lock_name(), "noreadlockedfile");
    EXPECT_FALSE(chunk_path_locked("/c/__0.krc"));
}
