/*
 * Tests compress_job end to end: ffmpeg makes small movies and pictures in one temporary folder,
 * the job turns them into chunk files in a cache folder, and the tests read those files back. A
 * fake_host receives the job's progress texts and can cancel the job part way. Expected pixels
 * come from separate ffmpeg runs, so records are compared with data the job did not write. The
 * cache configuration is a shared singleton that decides where the files go, so it has to be set
 * before a job runs.
 */
#include "standalone_encoder/krose_compressjob.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <squish.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "kro_test_support.h"
#include "krose_test_helpers.h"
#include "kro_media_test_support.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_memcachefile.h"
#include "media/kro_texturepool.h"
#include "standalone_encoder/krose_events.h"

namespace fs = std::filesystem;
using krose_test::cache_path_setting;
using krose_test::fake_host;
using krose_test::read_chunk_file;

namespace {

// Lists whatever the folder holds, the video information file included. Directory iteration has no
// fixed order, so the names are sorted as text, which puts "__100.krc" before "__50.krc". A
// missing folder makes the iterator throw; callers that may meet one test for it first.
std::vector<std::string> chunk_names(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Peak signal-to-noise ratio of the colour channels of decoded DXT1 blocks
// against blue-green-red-alpha pixels, both bottom row first.
double dxt1_psnr(const std::vector<uint8_t> &blocks, const char *reference, int width, int height)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    squish::DecompressImage(rgba.data(), width, height, blocks.data(), squish::kDxt1);
    double squared = 0;
    for (size_t p = 0; p < size_t(width) * height; ++p)
        for (int c = 0; c < 3; ++c) {
            // squish writes red first while the reference holds blue first, so channel c is
            // compared with byte 2 - c: red 0 with 2, green 1 with 1, blue 2 with 0. The cast to
            // uint8_t keeps values above 127 from turning negative where char is signed.
            const double d = double(rgba[p * 4 + c]) - double(uint8_t(reference[p * 4 + 2 - c]));
            squared += d * d;
        }
    const double mse = squared / (double(width) * height * 3);
    // Identical pictures would divide by zero, so they get a fixed 99 dB. For scale, 30 dB is a
    // mean squared error of 65025 / 1000, about 65, or roughly 8 levels per channel.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Gives each test its own folders for sources and for cache output. Tests may therefore reuse
// movie names such as wide.avi without finding chunks from another test.
struct CompressJob : testing::Test {
    kro_test::temp_dir media{"krose_media"};
    kro_test::temp_dir cache{"krose_cache"};
    // Has to stay below cache: members are built in declaration order and this one reads
    // cache.path(). Destruction runs the other way, so the setting goes before the folder it
    // names.
    cache_path_setting setting{cache.path()};

    // Renders the movie at once and returns a job that has not been run. The default 64 x 48 is a
    // multiple of four both ways, which the lossy qualities require.
    compressiontask movie_job(const std::string &name, int frames, int width = 64, int height = 48,
                              int quality = krose_quality_fast)
    {
        compressiontask job;
        job.file = krose_test::make_movie(media.file(name), frames, width, height);
        job.quality = quality;
        return job;
    }
    // The job names the folder after the source file without its dot, so show.avi is looked up as
    // "showavi". The closing slash lets callers append a file name directly.
    std::string cache_folder(const std::string &folder_name) const { return cache.path() + "/" + folder_name + "/"; }
};

}  // namespace

// A chunk holds at most 50 frames and is named after its first one, so 120 frames give __0 and
// __50 with 50 each and __100 with the remaining 20.
TEST_F(CompressJob, MovieOf120FramesGivesChunksOf50And50And20ThatTheCacheReaderTakes)
{
    compressiontask job = movie_job("show.avi", 120);
    fake_host host(3);  // batches of 3 meet the chunk boundaries off step
    EXPECT_EQ(compress_job(host, job), "No error");
    EXPECT_EQ(job.status, krose_status_ready);

    const std::string folder = cache_folder("showavi");
    EXPECT_EQ(chunk_names(folder),
              (std::vector<std::string>{"__0.krc", "__100.krc", "__50.krc", "krovideoinfo.krovideoinfo"}));
    const struct {
        long first;
        int frames;
    } chunks[] = {{0, 50}, {50, 50}, {100, 20}};
    for (const auto &expected : chunks) {
        SCOPED_TRACE(expected.first);
        const std::string path = folder + chunk_file_name(expected.first);
        krose_test::chunk_file chunk = read_chunk_file(path, expected.first, 120);
        const std::string &bytes = chunk.bytes;
        // Stops the test before bytes[332] is read from a file that is too short. The header area
        // takes bytes 0 to 332 and the first record starts at 333, so a valid chunk is longer than
        // 333 bytes.
        ASSERT_GT(bytes.size(), 333u);
        // The name fills a fixed field of 32 bytes: 9 letters and 23 zeros. Both sides are built
        // with explicit lengths because a plain C string comparison would stop at the first zero.
        EXPECT_EQ(std::string(bytes.data(), 32), std::string("kroventis") + std::string(23, '\0'));
        EXPECT_EQ(bytes[332], '\0');
        const kro_chunk_header &header = chunk.contents.header;
        EXPECT_EQ(header.format_version, 4);
        EXPECT_EQ(header.writer_version, 2612);
        EXPECT_EQ(header.frames_in_chunk, expected.frames);
        EXPECT_EQ(header.first_record, 333);
        EXPECT_EQ(header.codec_tag, "kro2");
        EXPECT_EQ(header.width, 64);
        EXPECT_EQ(header.height, 48);
        EXPECT_EQ(header.frame_period_us, 40000);
        // The header carries the path of the chunk file itself, not that of the movie.
        EXPECT_EQ(header.source_name, path);
        EXPECT_EQ(header.platform, "osx");
        // The clock moves on between writing and checking, so the time is compared with a
        // tolerance.
        EXPECT_NEAR(double(header.creation_time), double(chunk_creation_time_now()), 120.0);

        ASSERT_EQ(chunk.contents.verdict, kro_chunk_verdict::accepted) << chunk.contents.reason;
        ASSERT_EQ(chunk.contents.payload_offsets.size(), size_t(expected.frames));
        // The last record has to end exactly at the end of the file, which rules out both a cut
        // record and stray bytes behind it.
        EXPECT_EQ(chunk.contents.payload_offsets.back() + chunk.contents.payload_lengths.back(), long(bytes.size()));
        // DXT1 stores each 4 x 4 block in 8 bytes, half a byte per pixel: 64 x 48 is 192 blocks,
        // or 1536 bytes.
        for (int k = 0; k < expected.frames; ++k)
            EXPECT_EQ(chunk.record(size_t(k), 64 * 48 / 2).size(), size_t(64 * 48 / 2)) << k;
    }

    TiXmlDocument info;
    ASSERT_TRUE(info.LoadFile((folder + "krovideoinfo.krovideoinfo").c_str()));
    EXPECT_EQ(info.FirstChild()->Type(), TiXmlNode::TINYXML_ELEMENT);  // no declaration
    TiXmlElement *root = info.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Value(), "KROVideoinfo");
    EXPECT_STREQ(root->Attribute("kroversion"), "2612");
    TiXmlElement *video = root->FirstChildElement("videoinfo");
    ASSERT_NE(video, nullptr);
    EXPECT_STREQ(video->Attribute("width"), "64");
    EXPECT_STREQ(video->Attribute("height"), "48");
    EXPECT_STREQ(video->Attribute("length"), "120");
    EXPECT_STREQ(video->Attribute("millisperframe"), "40");

    // Progress: every 5 frames of the first pass, every 10 of the second
    // (fast quality), and a remaining time per batch.
    EXPECT_EQ(std::count(host.progress.begin(), host.progress.end(), "Prerun, Frame 120"), 1);
    EXPECT_EQ(std::count(host.progress.begin(), host.progress.end(), "Compress, Frame 120"), 1);
    EXPECT_EQ(std::count(host.progress.begin(), host.progress.end(), "Compress, Frame 5"), 0);
    ASSERT_FALSE(host.remaining.empty());
    EXPECT_EQ(host.remaining.back(), "0:00:00:00");
    EXPECT_EQ(host.active, 0);
}

// What the encoder writes is what the program plays: the program's own
// medium, given the movie, finds every chunk through the reader playback
// uses, in every cache mode and for both kinds of records.
TEST_F(CompressJob, TheProgramFindsTheEncodersChunksCompleteInEveryCacheMode)
{
    const std::string movie = krose_test::make_movie(media.file("show.avi"), 60, 64, 48);
    singleton_ref<kro_config> cfg;
    for (int usecache : {0, 1, 2})
        for (int quality : {int(krose_quality_fast), int(krose_quality_lossless)}) {
            SCOPED_TRACE("usecache " + std::to_string(usecache) + " quality " + std::to_string(quality));
            // The mode has to be set before the job runs because it picks the output folder: mode
            // 1 writes below the movie's own folder, modes 0 and 2 write to the configured cache
            // path.
            cfg->set_int("/filecache/", "usecache", usecache);
            compressiontask job;
            job.file = movie;
            job.quality = quality;
            // Both qualities, and modes 0 and 2, share a folder. Without overwriting, chunks from
            // an earlier pass could stay and be read in place of the new ones.
            job.overwrite = true;
            fake_host host;
            ASSERT_EQ(compress_job(host, job), "No error");

            kro_test_medium program(kro_kind_quicktime);
            program.set_source_file(movie);
            ASSERT_TRUE(program.set_format(64, 48, 60, 40.0f, false, false));
            EXPECT_EQ(program.cache_folder,
                      usecache == 1 ? media.path() + "/cache/showavi/" : cache_folder("showavi"));
            const bool lossless = quality == krose_quality_lossless;
            // Four bytes per pixel make 12288 bytes for a lossless frame, and half a byte per
            // pixel makes 1536 for a DXT1 frame.
            const int frame_bytes = lossless ? 64 * 48 * 4 : 64 * 48 / 2;
            std::vector<uint8_t> out(size_t(frame_bytes) * 2);
            // 60 frames make two chunks, starting at 0 and at 50. Both are loaded before the
            // frames are read, since the loop below expects data in each of the 60.
            for (long first : {0L, 50L}) {
                ASSERT_TRUE(read_chunk(&program, double(first))) << "chunk " << first;
                EXPECT_TRUE(chunk_loaded(&program, first));
            }
            EXPECT_EQ(program.is_lossless(), lossless);
            for (long f = 0; f < 60; ++f)
                EXPECT_EQ(program.frame(f)->copy_out(out.data(), int(out.size())), frame_bytes) << "frame " << f;
            // Both calls take the medium's address, so they run while it still exists. The next
            // pass builds a new medium, possibly at the same address, and should not meet entries
            // of this one.
            delete_chunks_of(&program);
            texture_pool().forget_load_records(&program);
        }
    // The configuration outlives the test, so the mode is put back to 2 for the tests that run
    // after it.
    cfg->set_int("/filecache/", "usecache", 2);
}

TEST_F(CompressJob, LosslessRecordsEqualFfmpegsFramesBottomRowFirstFromFrame0)
{
    // 642 is no multiple of 4: only the lossless quality takes it.
    compressiontask job = movie_job("wide.avi", 12, 642, 48, krose_quality_lossless);
    fake_host host(2);
    ASSERT_EQ(compress_job(host, job), "No error");
    // Holds the 12 frames back to back, so frame k starts at k * frame_bytes, with 642 * 48 * 4 =
    // 123264 bytes per frame.
    const std::string expected = krose_test::ffmpeg_frames(job.file, true);
    const size_t frame_bytes = 642 * 48 * 4;
    ASSERT_EQ(expected.size(), 12 * frame_bytes);

    krose_test::chunk_file chunk = read_chunk_file(cache_folder("wideavi") + "__0.krc", 0, 12);
    ASSERT_EQ(chunk.contents.verdict, kro_chunk_verdict::accepted) << chunk.contents.reason;
    // The tag tells the record kinds apart: kro4 here for four bytes per pixel, kro2 for the DXT1
    // blocks of the fast quality.
    EXPECT_EQ(chunk.contents.header.codec_tag, "kro4");
    ASSERT_EQ(chunk.contents.payload_offsets.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        std::vector<uint8_t> record = chunk.record(k, frame_bytes);
        // Equal sizes keep the scan below in range. It stops at the first differing byte, or at
        // frame_bytes when there is none. The message reads record[d], which is fine because gtest
        // evaluates it only after a mismatch, when d is still below frame_bytes.
        ASSERT_EQ(record.size(), frame_bytes) << k;
        { size_t d = 0; while (d < frame_bytes && record[d] == uint8_t(expected[k * frame_bytes + d])) ++d; EXPECT_EQ(d, frame_bytes) << "record " << k << " first difference at " << d << ": " << int(record[d]) << " vs " << int(uint8_t(expected[k * frame_bytes + d])); }
    }
}

TEST_F(CompressJob, EachLossyQualityStaysWithinItsPsnrBound)
{
    const struct {
        int quality;
        double min_psnr;
    } cases[] = {
        // At this small size the burnt-in frame number and the pattern's
        // saturated edges fill many blocks; all coders sit near 33-35 dB.
        {krose_quality_fast, 33.0},
        {krose_quality_quality, 30.0},
        {krose_quality_high, 32.0},
        {krose_quality_ultra, 32.0},
    };
    // Both sides are multiples of four, so the lossy qualities take the movie, and a frame becomes
    // 256 * 144 / 2 = 18432 bytes of blocks.
    const int width = 256, height = 144;
    const std::string movie = krose_test::make_movie(media.file("pattern.avi"), 4, width, height);
    const std::string expected = krose_test::ffmpeg_frames(movie, true);
    const size_t frame_bytes = size_t(width) * height * 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quality);
        compressiontask job;
        job.file = movie;
        job.quality = c.quality;
        // The four qualities write to the same patternavi folder, so each run must replace the
        // chunk of the one before or the wrong coder would be measured.
        job.overwrite = true;
        fake_host host(2);
        ASSERT_EQ(compress_job(host, job), "No error");
        krose_test::chunk_file chunk = read_chunk_file(cache_folder("patternavi") + "__0.krc", 0, 4);
        ASSERT_EQ(chunk.contents.payload_offsets.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            std::vector<uint8_t> blocks = chunk.record(k, size_t(width) * height / 2);
            ASSERT_FALSE(blocks.empty());
            EXPECT_GE(dxt1_psnr(blocks, expected.data() + k * frame_bytes, width, height), c.min_psnr) << "frame " << k;
        }
    }
}

// A motion-JPEG movie whose eleventh picture is overwritten with noise, which
// the decoder refuses as invalid data.
std::string make_broken_movie(const std::string &path)
{
    krose_test::make_movie(path, 20, 64, 48, 25, "-c:v mjpeg");
    std::string bytes = kro_test::read_file(path);
    size_t at = 0;
    // FF D8 is the marker that starts a JPEG picture. The loop searches eleven times, for pictures
    // 0 to 10, each time from two bytes past the last hit so the same marker is not found again.
    // It ends early when no further marker exists.
    for (int picture = 0; picture <= 10 && at != std::string::npos; ++picture)
        at = bytes.find("\xff\xd8", picture == 0 ? 0 : at + 2);
    // ASSERT macros need a function returning void, so this can only record the failure. With no
    // marker found, the replace below throws std::out_of_range.
    EXPECT_NE(at, std::string::npos);
    // 800 bytes are swapped for 800 others, which keeps the file length and the position of what
    // follows. The start marker itself is overwritten too.
    bytes.replace(at, 800, 800, '\x55');
    kro_test::write_file(path, bytes);
    return path;
}

TEST_F(CompressJob, FailuresEndTheJobWithTheirTextAndLeaveNoChunk)
{
    kro_test::write_file(media.file("noise.mov"), std::string(1000, 'x'));
    // The last argument is the frame rate: 120 per second lies above the limit of 100 that the job
    // accepts.
    const std::string fast_movie = krose_test::make_movie(media.file("fast.avi"), 6, 64, 48, 120);
    const std::string odd_movie = krose_test::make_movie(media.file("odd.avi"), 3, 642, 48);
    const std::string movie = krose_test::make_movie(media.file("ok.avi"), 3, 64, 48);
    // The last case pairs a good movie with quality 9, so opening and decoding succeed and the
    // failure comes from compressing a frame. The 642 wide movie fails on its size, as 642 / 4
    // leaves a remainder of 2.
    const struct {
        std::string file;
        int quality;
        const char *prefix;
    } cases[] = {
        {media.file("noise.mov"), 0, "FFMPeg open error: "},
        {media.file("missing.png"), 0, "FreeImage open error"},
        {odd_movie, 0, "Compressed media must be multiple of four in width and height.\nUse 'Lossless' or rescale media."},
        {fast_movie, 0, "Detected video framerate above 100 FPS / suspect damaged video"},
        {make_broken_movie(media.file("broken.avi")), 0, "FFMPeg decoding error: "},
        {movie, 9, "Frame compression failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        compressiontask job;
        job.file = c.file;
        job.quality = c.quality;
        fake_host host;
        const std::string result = compress_job(host, job);
        // rfind with a start limit of 0 can match only at the beginning, so this is a test for the
        // prefix. Any other text gives npos.
        EXPECT_EQ(result.rfind(c.prefix, 0), 0u) << result;
        // Prefixes ending in a space announce a detail from the library, which varies and is only
        // required to be there. The others are complete as they stand.
        if (std::string(c.prefix).back() == ' ') {
            EXPECT_GT(result.size(), std::strlen(c.prefix)) << "no detail after the prefix";
        }
        EXPECT_EQ(job.status, krose_status_error);
    }
    // Nothing half-made is left for a later run to skip.
    for (const auto &entry : fs::recursive_directory_iterator(cache.path()))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST_F(CompressJob, MissingCachePathFailsTheMovieJob)
{
    kro_config *cfg = Singleton<kro_config>::peek();
    // Replaces the path the fixture has already set up, so it must come before compress_job reads
    // it.
    cfg->set_string("/filecache/", "abspath", "");
    compressiontask job = movie_job("clip.avi", 3);
    fake_host host;
    EXPECT_EQ(compress_job(host, job), "Cannot get cachepath.\nPlease set cache path.");
    EXPECT_EQ(job.status, krose_status_error);
}

TEST_F(CompressJob, CancelledJobsSayWhereAndAFullRunFollowsThem)
{
    // The counts rest on one check per frame in the first pass, 60 in all, and one per batch of 2
    // in the second. So 10 stops in the first pass, 60 + 5 near frame 10 of the second, and 60 +
    // 27 just beyond frame 50.
    const struct {
        int checks;
        const char *text;
    } cases[] = {
        {10, "User canceled first decoding loop"},
        {60 + 5, "User canceled second encoding loop"},   // inside chunk 0
        {60 + 27, "User canceled second encoding loop"},  // inside chunk 50 (25 batches of 2 before)
    };
    compressiontask base = movie_job("cut.avi", 60);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.checks);
        // The full run of the previous case left complete chunks here. Were they kept, the job
        // could skip them and never reach the intended point of cancelling.
        fs::remove_all(cache_folder("cutavi"));
        compressiontask job = base;
        fake_host cancelling(2);
        cancelling.cancel_after_checks = c.checks;
        EXPECT_EQ(compress_job(cancelling, job), c.text);
        EXPECT_EQ(job.status, krose_status_error);
        // The chunk being written when the job stopped is not left behind.
        if (fs::exists(cache_folder("cutavi"))) {
            // Chunk 0 may remain because it was finished before the cancel inside chunk 50.
            // Neither a partial __50.krc nor the video information file is accepted.
            for (const std::string &name : chunk_names(cache_folder("cutavi")))
                EXPECT_TRUE(name == "__0.krc") << name;
        }

        // Starts from base because job now carries the error status. Whatever the cancelled run
        // left is kept, so this also shows that a later run can build on it.
        compressiontask again = base;
        fake_host host(2);
        ASSERT_EQ(compress_job(host, again), "No error");
        for (long first : {0L, 50L}) {
            krose_test::chunk_file chunk = read_chunk_file(cache_folder("cutavi") + chunk_file_name(first), first, 60);
            EXPECT_EQ(chunk.contents.verdict, kro_chunk_verdict::accepted);
            EXPECT_EQ(chunk.contents.payload_offsets.size(), first == 0 ? 50u : 10u);
        }
    }
}

TEST_F(CompressJob, OverwriteOffTouchesNothingAndOverwriteOnRewritesEverything)
{
    compressiontask job = movie_job("twice.avi", 70);
    fake_host host(2);
    ASSERT_EQ(compress_job(host, job), "No error");
    const std::string folder = cache_folder("twiceavi");
    // A day in the past makes any rewrite show as a newer time, however coarse the file system's
    // time stamps are.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::map<std::string, std::string> contents;
    for (const std::string &name : chunk_names(folder)) {
        fs::last_write_time(folder + name, long_ago);
        contents[name] = kro_test::read_file(folder + name);
    }
    // 70 frames give chunks of 50 and 20, plus the video information file.
    ASSERT_EQ(contents.size(), 3u);

    compressiontask second = job;
    // The copy comes from a finished job, so its status is reset; otherwise the check for ready
    // below would pass without the run having set it.
    second.status = krose_status_waiting;
    EXPECT_EQ(compress_job(host, second), "No error");
    EXPECT_EQ(second.status, krose_status_ready);
    for (const auto &[name, bytes] : contents) {
        EXPECT_EQ(fs::last_write_time(folder + name), long_ago) << name;
        EXPECT_EQ(kro_test::read_file(folder + name), bytes) << name;
    }

    // The status is still ready from the run before, and the job is expected to run all the same.
    second.overwrite = true;
    EXPECT_EQ(compress_job(host, second), "No error");
    for (const auto &entry : contents)
        EXPECT_GT(fs::last_write_time(folder + entry.first), long_ago) << entry.first;
    EXPECT_EQ(chunk_names(folder).size(), 3u);
}

TEST(SequencePattern, TrailingDigitsAndSignsBecomeWildcards)
{
    // Each replaced character becomes one question mark, so the length is kept and only names with
    // equally many digits match. Replacement stops at the first character from the end that is
    // neither digit nor sign: take2_07 keeps its 2.
    const struct {
        const char *name;
        const char *pattern;
    } cases[] = {
        {"shot0001.png", "shot????.png"}, {"a-1.png", "a??.png"},         {"shot.png", "shot.png"},
        {"0042.tif", "????.tif"},         {"take2_07.jpg", "take2_??.jpg"}, {"x+3.bmp", "x??.bmp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sequence_pattern(c.name), c.pattern) << c.name;
}

TEST_F(CompressJob, ImageSequenceIsWrittenBelowRelpathAtTheSizeOfTheJobsOwnImage)
{
    // Three frames from ffmpeg, and a fourth of another size that is rescaled.
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=32x16:rate=25 "
                                  "-frames:v 3 '" + media.file("shot%04d.png") + "'"),
              0);
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x40 "
                                  "-frames:v 1 '" + media.file("shot0004.png") + "'"),
              0);
    kro_test::write_file(media.file("shot00005.png"), "not part of the sequence");
    fs::create_directory(media.file("shot0009.png"));  // a folder, not a frame

    // Asking with the second picture has to return the whole sequence in order, including the
    // picture before it.
    const std::vector<std::string> files = sequence_files(media.file("shot0002.png"));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.front(), media.file("shot0001.png"));
    EXPECT_EQ(files.back(), media.file("shot0004.png"));

    compressiontask job;
    job.file = media.file("shot0002.png");
    job.quality = krose_quality_lossless;
    // The field selects a rate and is not the rate itself. 1000 / 60 is 16.67 milliseconds, cut to
    // 16, which the header shows as 16000 microseconds.
    job.fps = 3;  // 60 frames per second: 16 milliseconds
    fake_host host(2);
    ASSERT_EQ(compress_job(host, job), "No error");

    // Sequences go below the folder of the pictures and not to the configured cache path. The
    // folder is named after the job's own file, shot0002.png, not after the first picture.
    const std::string folder = media.path() + "/cache/shot0002png/";
    krose_test::chunk_file chunk = read_chunk_file(folder + "__0.krc", 0, 4);
    ASSERT_EQ(chunk.contents.verdict, kro_chunk_verdict::accepted) << chunk.contents.reason;
    EXPECT_EQ(chunk.contents.header.frames_in_chunk, 4);
    EXPECT_EQ(chunk.contents.header.width, 32);
    EXPECT_EQ(chunk.contents.header.height, 16);
    EXPECT_EQ(chunk.contents.header.frame_period_us, 16000);
    const size_t frame_bytes = 32 * 16 * 4;
    for (size_t k = 0; k < 3; ++k) {
        const std::string expected = krose_test::ffmpeg_frames(files[k], true);
        std::vector<uint8_t> record = chunk.record(k, frame_bytes);
        // Both sizes are settled before memcmp, which would otherwise read past the shorter
        // buffer.
        ASSERT_EQ(record.size(), frame_bytes);
        ASSERT_EQ(expected.size(), frame_bytes);
        EXPECT_EQ(std::memcmp(record.data(), expected.data(), frame_bytes), 0) << k;
    }
    // The fourth picture is 64 x 40 and was scaled to 32 x 16, so there are no ffmpeg bytes to
    // match; only the record size is checked.
    EXPECT_EQ(chunk.record(3, frame_bytes).size(), frame_bytes);
    EXPECT_TRUE(kro_test::file_exists(folder + "krovideoinfo.krovideoinfo"));
}

TEST_F(CompressJob, MissingChunkBehindAnExistingOneGetsTheSameFramesAgain)
{
    compressiontask job = movie_job("gap.avi", 60, 64, 48, krose_quality_lossless);
    fake_host host(2);
    ASSERT_EQ(compress_job(host, job), "No error");
    const std::string later = cache_folder("gapavi") + "__50.krc";
    std::string first_run = kro_test::read_file(later);
    // With __0.krc still present, the second run writes only this chunk and must still begin it at
    // frame 50. Lossless records make a shift by even one frame visible as different bytes.
    fs::remove(later);

    compressiontask again = job;
    ASSERT_EQ(compress_job(host, again), "No error");
    std::string second_run = kro_test::read_file(later);
    ASSERT_EQ(second_run.size(), first_run.size());
    // All but the creation time (offset 40) must match.
    first_run.replace(40, 4, 4, '\0');
    second_run.replace(40, 4, 4, '\0');
    EXPECT_TRUE(first_run == second_run);
}

// Every file a job leaves in its cache folder, creation times blanked.
std::map<std::string, std::string> cache_files(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : chunk_names(folder)) {
        std::string bytes = kro_test::read_file(folder + name);
        // The first length test keeps name.size() - 4 from wrapping round for short names, and the
        // last one makes sure bytes 40 to 43 exist. The video information file is left as it is.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".krc") == 0 && bytes.size() >= 44)
            bytes.replace(40, 4, 4, '\0');
        files[name] = bytes;
    }
    return files;
}

// The fast schedule (frames counted from packets, a window of frames in
// flight, pictures made in the compressors, packets decoded there when every
// frame is a key frame) writes exactly what one frame at a time writes.
TEST_F(CompressJob, FastScheduleWritesTheFilesOfTheOneFrameAtATimeRun)
{
    // 52 frames are two more than a chunk holds, so frames in flight have to cross a chunk
    // boundary.
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=32x24:rate=25 "
                                  "-frames:v 52 '" + media.file("seq%04d.png") + "'"),
              0);
    // The sources mix movies with only key frames, one with B-frames, one whose width the lossy
    // qualities refuse, and a picture sequence. An empty folder marks the sequence, whose output
    // lies below the media folder.
    const struct {
        std::string file;
        std::string folder;
    } sources[] = {
        {krose_test::make_movie(media.file("mjpeg.avi"), 52, 32, 24, 25, "-c:v mjpeg -q:v 4"), "mjpegavi"},
        {krose_test::make_movie(media.file("h264.mkv"), 52, 32, 24, 25,
                                "-c:v libx264 -preset veryfast -bf 3 -g 20 -pix_fmt yuv420p"),
         "h264mkv"},
        {krose_test::make_movie(media.file("ffv1.mkv"), 52, 32, 24, 25, "-c:v ffv1"), "ffv1mkv"},
        {krose_test::make_movie(media.file("wide.avi"), 52, 642, 8), "wideavi"},
        {media.file("seq0001.png"), ""},
    };
    for (const auto &source : sources)
        for (int quality = krose_quality_fast; quality <= krose_quality_lossless; ++quality) {
            SCOPED_TRACE(source.file + " quality " + std::to_string(quality));
            const std::string folder =
                source.folder.empty() ? media.path() + "/cache/seq0001png/" : cache_folder(source.folder);
            compressiontask job;
            job.file = source.file;
            job.quality = quality;
            job.overwrite = true;
            // Copied before either run, so both schedules start from the same job.
            compressiontask reference_job = job;
            fake_host one;
            const std::string reference_result = compress_job(one, reference_job, krose_schedule::reference);
            // Both schedules write to the same folder, so the reference files are held in memory
            // and the folder is removed before the fast run. A refused job may leave no folder,
            // which counts as no files.
            const auto reference = fs::exists(folder) ? cache_files(folder) : std::map<std::string, std::string>{};
            fs::remove_all(folder);

            fake_host many(4);
            // Failures count too: for the 642 wide movie at lossy qualities both schedules must
            // return the same error text.
            EXPECT_EQ(compress_job(many, job, krose_schedule::fast), reference_result);
            EXPECT_EQ(job.status, reference_job.status);
            const auto fast = fs::exists(folder) ? cache_files(folder) : std::map<std::string, std::string>{};
            // The loop below looks up only the reference files; equal counts rule out extra ones
            // from the fast run.
            EXPECT_EQ(fast.size(), reference.size());
            for (const auto &[name, bytes] : reference) {
                auto it = fast.find(name);
                ASSERT_NE(it, fast.end()) << name;
                EXPECT_TRUE(it->second == bytes) << name << " differs";
            }
            // Without this, two runs that both wrote nothing would pass as equal. The lossy runs
            // of the wide movie are left out because they are refused.
            if (source.folder != "wideavi" || quality == krose_quality_lossless) {
                EXPECT_EQ(reference.size(), 3u) << "two chunks and the video information";
            }
            fs::remove_all(folder);
        }
}

namespace {

// Samples the process's threads at every progress text of the second pass.
struct thread_sampling_host : fake_host {
    using fake_host::fake_host;
    void post_job_event(wxEventType type, const wxString &text) override
    {
        // The base class still gets every event, so the host keeps its usual records.
        fake_host::post_job_event(type, text);
        if (type != krose_evt_progress_text || !text.StartsWith("Compress"))
            return;
        // Linux lists each thread of the process as a folder named by its id. Keeping ids instead
        // of a count means a thread that ended and was replaced by another still shows as a
        // difference.
        std::set<std::string> now;
        for (const auto &entry : fs::directory_iterator("/proc/self/task"))
            now.insert(entry.path().filename().string());
        samples.push_back(now);
    }
    std::vector<std::set<std::string>> samples;
};

}  // namespace

// The compressors run on threads that last the whole second pass: every
// sample taken during it sees the same threads, for intra-only movies
// (decoded in the compressors), movies with B-frames and image sequences.
TEST_F(CompressJob, NoThreadIsStartedOrEndedWhileTheFramesAreCompressed)
{
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=32x24:rate=25 "
                                  "-frames:v 60 '" + media.file("seq%04d.png") + "'"),
              0);
    const std::string sources[] = {
        krose_test::make_movie(media.file("mjpeg.avi"), 60, 32, 24, 25, "-c:v mjpeg -q:v 4"),
        krose_test::make_movie(media.file("h264.mkv"), 60, 32, 24, 25, "-c:v libx264 -preset veryfast -bf 3 -pix_fmt yuv420p"),
        media.file("seq0001.png"),
    };
    for (const std::string &source : sources) {
        SCOPED_TRACE(source);
        compressiontask job;
        job.file = source;
        job.quality = krose_quality_quality;  // a progress text every 2 frames
        job.overwrite = true;
        thread_sampling_host host(4);
        ASSERT_EQ(compress_job(host, job), krose_no_error);
        // A text every 2 of 60 frames gives about 30 samples, so 20 leaves some slack. It also
        // guarantees that samples[0] exists for the comparison below.
        ASSERT_GE(host.samples.size(), 20u);
        for (size_t k = 1; k < host.samples.size(); ++k)
            EXPECT_EQ(host.samples[k], host.samples[0]) << "sample " << k;
    }
}
