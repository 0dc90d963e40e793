/*
 * Tests the slots that hold a medium's frames in memory and the chunk files that fill them. The
 * slot tests follow the global counters of raw bytes and blocks through setting, filling, trimming
 * and clearing. The ChunkReader tests write chunk files of up to 50 frames into a temporary cache
 * folder, load them with read_chunk, and then repeat this with damaged, stale, locked or oversized
 * files. A frame's content is computed from its number, so what is read back can be checked
 * without keeping a copy. One test loads, copies, unloads and trims on several threads at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <atomic>
#include <random>
#include <thread>

#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_memcachefile.h"
#include "media/kro_texturepool.h"

namespace {

// The same size, seed and kind give the same bytes on each call, so a reader can recompute what
// was written. Noisy bytes hardly compress; the others come in runs of 16, as with seed 4, where
// byte 40 is 40 / 16 + 4 = 6.
std::vector<uint8_t> frame_bytes(size_t n, unsigned seed, bool noisy)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = noisy ? uint8_t(rng()) : uint8_t((i / 16 + seed) & 0xFF);
    return v;
}

// A medium whose chunk files lie in a fresh cache folder.
struct ChunkReader : ::testing::Test {
    ChunkReader()
    {
        // Set before open(), so that the medium's cache folder lies in the temporary one.
        cfg->set_int("/filecache/", "usecache", 2);
        cfg->set_string("/filecache/", "abspath", root.path() + "/");
    }
    ~ChunkReader() override
    {
        // Loaded chunks and load records are kept outside the medium under its address, so they
        // are removed while it still exists.
        delete_chunks_of(&medium);
        texture_pool().forget_load_records(&medium);
    }

    void open(unsigned frames, bool alpha = false, bool lossless = false)
    {
        medium.set_source_file(root.path() + "/clip.mov");
        // A failure returns from open() only; the test itself goes on.
        ASSERT_TRUE(medium.set_format(8, 4, frames, 40.0f, alpha, lossless));
    }
    // 8x4 pixels are two blocks of 4x4: 16 bytes as DXT1, or 128 as lossless RGBA.
    int frame_size() { return medium.is_lossless() ? medium.rgba_frame_bytes() : int(medium.dxt_frame_bytes); }

    // Writes every chunk of the medium as the compressor does; frame f holds
    // frame_bytes(size, f).
    void write_all()
    {
        for (long first = 0; first < long(medium.frame_count); first += kro_chunk_frames) {
            kro_chunk_writer w;
            ASSERT_TRUE(w.open(chunk_file_path(medium.cache_folder, first), chunk_header_for(medium, first)));
            // The last chunk may be short: 120 frames make chunks at 0, 50 and 100, the last with
            // 20.
            for (long f = first; f < std::min<long>(first + kro_chunk_frames, medium.frame_count); ++f) {
                // Every third frame is noisy, so a chunk mixes records that pack well and badly.
                // The readers below repeat this formula.
                const auto bytes = frame_bytes(size_t(frame_size()), unsigned(f), f % 3 == 0);
                ASSERT_TRUE(w.write_frame(bytes.data(), unsigned(bytes.size())));
            }
            ASSERT_TRUE(w.commit()) << w.error();
        }
    }
    std::string file(long frame) { return chunk_file_path(medium.cache_folder, frame); }

    singleton_ref<kro_config> cfg;
    kro_test::temp_dir root;
    kro_test_medium medium;
};

kro_chunk_header header_of(const std::string &path)
{
    const std::string bytes = kro_test::read_file(path);
    kro_chunk_header h;
    decode_chunk_header(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), h);
    return h;
}

// Lowest byte first, whatever the host's order: 1500, which is 0x05DC, is stored as DC 05 00 00.
// The string must already reach to at + 4.
void put32(std::string &s, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s[at + k] = char(uint8_t(v >> (8 * k)));
}

}  // namespace

TEST(FrameSlot, RawDataOwnedAndCounted)
{
    kro_test_medium m(kro_kind_quicktime);
    ASSERT_TRUE(m.set_format(4, 4, 3, 40.0f, false, false));
    // The counters are global, so the tests compare differences from a starting value.
    const long long before = frame_memory_bytes();
    const auto pixels = frame_bytes(64, 1, true);
    kro_cachedmediaframe *slot = m.frame(0);
    slot->set_data(pixels.data(), 64, kro_frame_bgra);
    EXPECT_EQ(frame_memory_bytes() - before, 64);
    const size_t raw = raw_frame_count();

    slot->set_data(pixels.data(), 64, kro_frame_bgra);  // same length: the block is reused
    EXPECT_EQ(frame_memory_bytes() - before, 64);
    EXPECT_EQ(raw_frame_count(), raw);

    std::vector<uint8_t> out(100, 0);
    EXPECT_EQ(slot->copy_out(out.data(), 100), 64) << "never more than the slot holds";
    EXPECT_EQ(0, std::memcmp(out.data(), pixels.data(), 64));
    // A smaller buffer gets only as much as it can take.
    EXPECT_EQ(slot->copy_out(out.data(), 10), 10);
    EXPECT_EQ(slot->copy_out(nullptr, 10), 0);

    const uint8_t packed[4] = {1, 2, 3, 4};
    slot->set_packed(packed, 4, kro_frame_dxt1);  // raw pixels are given back first
    // Only the 64 raw bytes leave the count; the packed ones are not added to it.
    EXPECT_EQ(frame_memory_bytes(), before);
    EXPECT_EQ(raw_frame_count(), raw - 1);
    slot->clear();
    EXPECT_TRUE(slot->is_empty());
}

// fill() lets the caller write straight into the slot's block. The block is kept only if the
// callback reports success.
TEST(FrameSlot, FilledInPlaceOrLeftEmptyWhenTheWriteFails)
{
    kro_test_medium m(kro_kind_quicktime);
    ASSERT_TRUE(m.set_format(4, 4, 3, 40.0f, false, false));
    const long long before = frame_memory_bytes();
    const size_t blocks = media_blocks_out();
    kro_cachedmediaframe *slot = m.frame(1);
    ASSERT_TRUE(slot->fill(64, kro_frame_bgra, [](uint8_t *block) {
        std::memset(block, 0x5A, 64);
        return true;
    }));
    std::vector<uint8_t> out(64, 0);
    ASSERT_EQ(slot->copy_out(out.data(), 64), 64);
    // The last byte, which shows that the block was written to its end.
    EXPECT_EQ(out[63], 0x5A);
    EXPECT_EQ(frame_memory_bytes() - before, 64);

    // A failed write, into the block the slot had or into a fresh one,
    // gives the block back.
    for (int length : {64, 128}) {
        // 64 fits the block the slot holds; by the time of 128 the slot is empty, so a fresh block
        // is needed.
        EXPECT_FALSE(slot->fill(length, kro_frame_bgra, [](uint8_t *) { return false; }));
        EXPECT_TRUE(slot->is_empty());
        EXPECT_EQ(frame_memory_bytes(), before);
        EXPECT_EQ(media_blocks_out(), blocks);
    }
    // A callback that would succeed does not help: the format is refused and no block is left
    // taken.
    EXPECT_FALSE(slot->fill(64, kro_frame_dxt1, [](uint8_t *) { return true; })) << "only raw pixels";
    EXPECT_EQ(media_blocks_out(), blocks);
}

TEST(FrameSlot, TrimRawFramesSkipsCompressionAndLiveCapture)
{
    kro_test_medium movie(kro_kind_quicktime), live(kro_kind_livecapture);
    ASSERT_TRUE(movie.set_format(4, 4, 3, 40.0f, false, false));
    ASSERT_TRUE(live.set_format(4, 4, 1, 40.0f, false, false));
    const auto pixels = frame_bytes(64, 2, false);
    for (int f = 0; f < 3; ++f)
        movie.frame(f)->set_data(pixels.data(), 64, kro_frame_bgra);
    live.frame(0)->set_data(pixels.data(), 64, kro_frame_bgra);
    // Set by hand, as no compressor runs in this test.
    movie.frame(1)->in_compression = true;

    const long long count = frame_memory_bytes();
    trim_raw_frames(count + 1);
    EXPECT_EQ(frame_memory_bytes(), count) << "a target above the count does nothing";

    // A target of 0 asks for everything, yet frames in compression and live pictures stay, so the
    // count may end above the target.
    trim_raw_frames(0);
    EXPECT_TRUE(movie.frame(0)->is_empty());
    EXPECT_FALSE(movie.frame(1)->is_empty()) << "in compression";
    EXPECT_TRUE(movie.frame(2)->is_empty());
    EXPECT_FALSE(live.frame(0)->is_empty()) << "live capture";
}

TEST_F(ChunkReader, HundredTwentyFramesGiveThreeChunks)
{
    open(120);
    write_all();
    EXPECT_EQ(header_of(file(0)).frames_in_chunk, 50);
    EXPECT_EQ(header_of(file(50)).frames_in_chunk, 50);
    EXPECT_EQ(header_of(file(100)).frames_in_chunk, 20);
    EXPECT_FALSE(kro_test::file_exists(chunk_file_path(medium.cache_folder, 150)));
    EXPECT_EQ(header_of(file(100)).codec_tag, "kro2");
    EXPECT_EQ(header_of(file(100)).frame_period_us, 40000);
    EXPECT_EQ(header_of(file(100)).source_name, "clip.mov");

    for (long first : {0L, 50L, 100L}) {
        // Any position inside a chunk loads it, fractions too: 53.5 loads the chunk that starts at
        // 50.
        ASSERT_TRUE(read_chunk(&medium, double(first) + 3.5));
        EXPECT_TRUE(chunk_loaded(&medium, first));
    }
    const auto records = texture_pool().load_records(&medium);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].first, 100);
    // The last frame is inclusive: 20 frames from 100 end at 119.
    EXPECT_EQ(records[2].last, 119);

    // The first and last frame of each chunk, where an index off by one would show. Frames 0 and
    // 99 are noisy ones.
    for (long f : {0L, 49L, 50L, 99L, 100L, 119L}) {
        kro_cachedmediaframe *slot = medium.frame(f);
        EXPECT_EQ(slot->get_format(), kro_frame_dxt1);
        std::vector<uint8_t> out(static_cast<size_t>(frame_size()));
        EXPECT_EQ(slot->copy_out(out.data(), frame_size()), frame_size());
        EXPECT_EQ(out, frame_bytes(size_t(frame_size()), unsigned(f), f % 3 == 0)) << "frame " << f;
    }

    // Empties the slots of frames 50 to 99 and leaves the neighbouring chunks alone.
    unload_chunk(&medium, 50);
    EXPECT_TRUE(medium.frame(60)->is_empty());
    EXPECT_FALSE(medium.frame(10)->is_empty());
}

TEST_F(ChunkReader, LosslessChunkUnpacksWholeFrames)
{
    open(3, true, true);
    write_all();
    EXPECT_EQ(header_of(file(0)).codec_tag, "kro4");
    // Switched off by hand, so only the file's header can switch it on again.
    medium.set_lossless(false);
    ASSERT_TRUE(read_chunk(&medium, 0));
    EXPECT_TRUE(medium.is_lossless()) << "the header's tag decides";
    EXPECT_EQ(medium.frame(2)->get_format(), kro_frame_lossless);
    std::vector<uint8_t> out(8 * 4 * 4);
    EXPECT_EQ(medium.frame(2)->copy_out(out.data(), int(out.size())), int(out.size()));
}

TEST_F(ChunkReader, ZeroByteAndTruncatedFilesAreDeleted)
{
    open(120);
    write_all();
    kro_test::write_file(file(0), "");
    // Frame 10 belongs to the chunk at 0. An empty file holds nothing worth keeping and is
    // removed.
    EXPECT_FALSE(read_chunk(&medium, 10));
    EXPECT_FALSE(kro_test::file_exists(file(0)));

    std::string bytes = kro_test::read_file(file(50));
    // Records begin at byte 333, so this cuts the file 200 bytes into them.
    kro_test::write_file(file(50), bytes.substr(0, 333 + 200));
    EXPECT_FALSE(read_chunk(&medium, 60));
    EXPECT_FALSE(kro_test::file_exists(file(50)));
    EXPECT_TRUE(medium.frame(60)->is_empty());
    // Failed reads must give the read lock back, or the name would still be that of the file.
    EXPECT_EQ(chunk_read_lock_name(), "noreadlockedfile");
}

TEST_F(ChunkReader, DamagedRecordsAreRefusedAndKept)
{
    open(50);
    write_all();
    std::string bytes = kro_test::read_file(file(0));
    // The third record's next value points back into the header.
    long at = 333;
    // Each record starts with the file offset of the next one, so two steps from the first record
    // at 333 reach the third.
    for (int k = 0; k < 2; ++k) {
        uint32_t next = 0;
        std::memcpy(&next, bytes.data() + at, 4);
        at = long(next);
    }
    // Offset 100 lies before the first record; following it would lead back into the header.
    put32(bytes, size_t(at), 100);
    kro_test::write_file(file(0), bytes);
    EXPECT_FALSE(read_chunk(&medium, 0));
    EXPECT_TRUE(kro_test::file_exists(file(0)));
    // The first two records are intact, but a chunk is published whole or not at all.
    EXPECT_TRUE(medium.frame(0)->is_empty()) << "nothing published";
    EXPECT_FALSE(chunk_loaded(&medium, 0));
    EXPECT_TRUE(texture_pool().load_records(&medium).empty());

    // Now the header itself is damaged; the file is again refused but kept.
    bytes[0] = 'x';
    kro_test::write_file(file(0), bytes);
    EXPECT_FALSE(read_chunk(&medium, 0));
    EXPECT_TRUE(kro_test::file_exists(file(0)));
}

TEST_F(ChunkReader, StaleAndLockedChunksAreNotRead)
{
    open(60);
    write_all();
    struct stat st;
    ASSERT_EQ(::stat(file(0).c_str(), &st), 0);
    // The stamp is in milliseconds. Ten seconds after the file's own time makes the chunk older
    // than its source.
    medium.stamp = int64_t(st.st_mtim.tv_sec + 10) * 1000;
    EXPECT_FALSE(read_chunk(&medium, 0));
    EXPECT_TRUE(kro_test::file_exists(file(0)));
    medium.stamp = 0;

    // The name of the file being written; a reader must leave that chunk alone. Frame 55 lies in
    // it.
    set_chunk_write_lock_name(file(50));
    EXPECT_FALSE(read_chunk(&medium, 55));
    set_chunk_write_lock_name("");
    EXPECT_TRUE(read_chunk(&medium, 55));
}

TEST_F(ChunkReader, OldWriterVersionKeepsTheMediumsSettings)
{
    open(10);
    write_all();
    std::string bytes = kro_test::read_file(file(0));
    // Marks the file as coming from an older writer. Its lossless tag and its period of 20000
    // microseconds must then be ignored, so the medium stays at 40 ms and not lossless.
    put32(bytes, 36, 1500);
    put32(bytes, 52, 0x346F726B);  // "kro4"
    put32(bytes, 64, 20000);
    kro_test::write_file(file(0), bytes);
    ASSERT_TRUE(read_chunk(&medium, 0));
    EXPECT_FALSE(medium.is_lossless());
    EXPECT_FLOAT_EQ(medium.frame_period, 40.0f);
}

TEST_F(ChunkReader, PublishingAgainReplacesTheOlderChunk)
{
    open(50);
    write_all();
    ASSERT_TRUE(read_chunk(&medium, 0));
    const long long bytes = frame_memory_bytes();
    ASSERT_TRUE(read_chunk(&medium, 0));
    // The same count after a second load means the older chunk's memory was given back.
    EXPECT_EQ(frame_memory_bytes(), bytes);
    EXPECT_EQ(loaded_chunk_count(), 1u);
    EXPECT_FALSE(medium.frame(20)->is_empty());
}

TEST_F(ChunkReader, DeletingAChunkClearsRawSlotsToo)
{
    open(50);
    write_all();
    ASSERT_TRUE(read_chunk(&medium, 0));
    const auto pixels = frame_bytes(128, 4, false);
    // Frame 5 now has its own block of 8 * 4 * 4 bytes instead of the chunk's data, so removing
    // the chunk's data alone would not empty it.
    medium.frame(5)->set_data(pixels.data(), 128, kro_frame_bgra);
    delete_all_chunks();
    EXPECT_TRUE(medium.frame(5)->is_empty());
    EXPECT_TRUE(medium.frame(6)->is_empty());
    EXPECT_EQ(loaded_chunk_count(), 0u);
}

TEST_F(ChunkReader, LoadingCopyingAndUnloadingOnSeveralThreads)
{
    open(100);
    write_all();
    const long long memory_before = frame_memory_bytes();
    const auto pixels = frame_bytes(64, 3, false);
    std::atomic<bool> copier_started{false};
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0}, copies{0}, wrong_copies{0};
    std::thread loader([&] {
        // Waits for the copier, so that loading and copying really overlap.
        while (!copier_started)
            std::this_thread::yield();
        // Alternates between the chunks at 0 and 50. The last round, k = 199, gives 9950 % 100 =
        // 50, so chunk 50 is loaded last.
        for (int k = 0; k < 200; ++k)
            if (read_chunk(&medium, double((k * 50) % 100)))
                ++loads;
        stop = true;
    });
    std::thread copier([&] {
        const size_t n = size_t(frame_size());
        // Large enough for the packed frames as well as the 64 raw bytes of frame 77.
        std::vector<uint8_t> out(n * 8);
        // The body runs at least once, even if the loader is already done.
        do {
            copier_started = true;
            // Steps of 7 reach frame 77, the one the main thread overwrites.
            for (long f = 0; f < 100; f += 7) {
                // Each copy is a whole frame of the chunk, the raw pixels set
                // on the main thread, or nothing; never a part or a mix.
                const int got = medium.frame(f)->copy_out(out.data(), int(out.size()));
                if (got == 0)
                    continue;
                const std::vector<uint8_t> copy(out.begin(), out.begin() + got);
                const bool whole = copy == frame_bytes(n, unsigned(f), f % 3 == 0) || (f == 77 && copy == pixels);
                ++(whole ? copies : wrong_copies);
            }
        } while (!stop);
    });
    while (!stop) {
        // Only chunk 0 is ever unloaded here, so chunk 50 is still there for the check at the end.
        unload_chunk(&medium, 0);
        medium.frame(77)->set_data(pixels.data(), 64, kro_frame_bgra);
        trim_raw_frames(0);
    }
    loader.join();
    copier.join();
    EXPECT_EQ(loads.load(), 200) << "every load of an intact chunk publishes it";
    EXPECT_EQ(wrong_copies.load(), 0);
    // The last loads left chunk 50 published: its frames copy whole.
    std::vector<uint8_t> out(static_cast<size_t>(frame_size()));
    ASSERT_EQ(medium.frame(60)->copy_out(out.data(), frame_size()), frame_size());
    EXPECT_EQ(out, frame_bytes(out.size(), 60, true));
    delete_chunks_of(&medium);
    // Raw pixels do not belong to a chunk, so any left in a slot are trimmed before memory is
    // compared.
    trim_raw_frames(0);
    EXPECT_EQ(loaded_chunk_count(), 0u);
    EXPECT_EQ(frame_memory_bytes(), memory_before) << "chunk and raw frame memory all given back";
}

// Every one-byte corruption of a small chunk file: whatever is published
// unpacks to exactly the medium's frame size.
TEST_F(ChunkReader, NoCorruptionIsPublishedWithAWrongSize)
{
    open(3);
    write_all();
    const std::string intact = kro_test::read_file(file(0));
    const int n = frame_size();
    // Eight times the frame size, so that a frame too large shows its real length instead of being
    // cut to n.
    std::vector<uint8_t> out(size_t(n) * 8);
    for (size_t at = 0; at < intact.size(); ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0xFF)}) {
            std::string bytes = intact;
            bytes[at] = char(uint8_t(bytes[at]) ^ flip);
            kro_test::write_file(file(0), bytes);
            // A damaged header that was accepted may have changed these, so each round starts from
            // the same settings.
            medium.set_lossless(false);
            medium.frame_period = 40.0f;
            // Refusing the file is a valid outcome; only what gets published is checked.
            if (read_chunk(&medium, 0)) {
                for (long f = 0; f < 3; ++f)
                    EXPECT_EQ(medium.frame(f)->copy_out(out.data(), int(out.size())), n)
                        << "byte " << at << " flip " << int(flip) << " frame " << f;
            }
            // Removes this round's frames and records, so the next round cannot copy them by
            // mistake.
            delete_chunks_of(&medium);
            texture_pool().forget_load_records(&medium);
        }
}

TEST_F(ChunkReader, MalformedFixturesAreRefusedAndKept)
{
    struct tcase {
        const char *fixture;
        unsigned frames;
    };
    const tcase cases[] = {
        {"chunk_ends_after_ten_records.krc", 50},
        {"chunk_record_of_wrong_size.krc", 5},
        {"chunk_with_bytes_after_its_records.krc", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        delete_chunks_of(&medium);
        // Frame counts differ between the cases, so the old slots go before open() sets the new
        // format.
        medium.delete_frame_slots();
        open(c.frames);
        // Written after open(), which gives the medium the cache folder that file() uses.
        kro_test::write_file(file(0), kro_test::read_file(std::string(KRO_SOURCE_DIR) + "/tests/media/fixtures/" + c.fixture));
        EXPECT_FALSE(read_chunk(&medium, 0));
        EXPECT_TRUE(kro_test::file_exists(file(0))) << "kept to be rebuilt";
        EXPECT_FALSE(chunk_loaded(&medium, 0));
        EXPECT_TRUE(medium.frame(0)->is_empty());
    }
}

TEST_F(ChunkReader, FilesLongerThanTheirHeaderAllowsAreRefusedUnread)
{
    open(50);
    write_all();
    const std::string intact = kro_test::read_file(file(0));
    // A sparse gigabyte behind a valid header, and one of zeros only.
    for (bool with_header : {true, false}) {
        kro_test::write_file(file(0), with_header ? intact : std::string());
        // Extends the file to 1073741824 bytes without writing them, so the test needs hardly any
        // disk space.
        ASSERT_EQ(::truncate(file(0).c_str(), 1LL << 30), 0);
        EXPECT_FALSE(read_chunk(&medium, 0));
        // Kept even when only zeros were added: the file is no longer empty, so the removal of
        // zero-byte files does not apply.
        EXPECT_TRUE(kro_test::file_exists(file(0)));
        EXPECT_FALSE(chunk_loaded(&medium, 0));
    }
}
