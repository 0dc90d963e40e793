/*
 * Exercises the movie cache, which stores a movie's frames in chunk files of up to 50 frames, from
 * the compressor's queue to frames read back and compared with ffmpeg's decode. On the whole road
 * the registry opens a movie, the cache check asks the installed asker for a quality and queues
 * the missing chunks, the compressor writes them, and housekeeping on the test's thread applies
 * its reports until cache_complete is set. Other tests take one stage alone with a synthetic
 * medium. The asker, the config, compress_thread and the hooks are process-wide, so they must be
 * in place before a medium is opened.
 */
#include <gtest/gtest.h>
#include <squish.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <cmath>
#include <thread>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_peeraccess.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "media/kro_cachecheck.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_cachedquicktime.h"
#include "media/kro_compressthread.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_memcachefile.h"
#include "widgets/kro_asker.h"

namespace {

// Answers the compression dialog and the question boxes as told, and
// records what was asked.
struct compression_asker : kro_asker {
    // The asker it replaces is kept and put back by the destructor, so these objects nest and must
    // end in reverse order of creation.
    compression_asker() : previous(set_asker(this)) {}
    ~compression_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &caption, long) override
    {
        captions.push_back(caption.utf8_string());
        // One answer serves every box of a test; captions tells afterwards which boxes came up.
        return answer;
    }
    wxSize display_size() override { return wxSize(1920, 1080); }
    bool compression_settings(kro_compression_request &request) override
    {
        // Declined dialogs count too, but they leave the request's quality untouched.
        ++dialogs;
        if (import)
            request.quality = quality;
        return import;
    }
    kro_asker *previous;
    bool import = true;
    int quality = 0;
    int answer = wxID_YES;
    int dialogs = 0;
    std::vector<std::string> captions;
};

// The cache root in a fresh folder, for the scope.
struct cache_root {
    cache_root()
    {
        cfg->set_int("/filecache/", "usecache", 2);
        cfg->set_string("/filecache/", "abspath", dir.path() + "/");
        // The config is one object for the whole process, so a quality stored by an earlier test
        // would otherwise carry over.
        cfg->set_int("/compression/", "quality", 0);
    }
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir;
};

// The file is played by the program's own cached reader, whatever the
// default codec choice.
void choose_internal_codec(const std::string &path)
{
    // The setting is keyed by the file's own path, so it holds for this movie alone and must be
    // written before the registry opens it.
    singleton_ref<kro_config> cfg;
    std::string key = path;
    cfg->set_string("/media/mediafilesettings/" + kro_config::sanitize_key(key), "internal_externalcodec", "internal");
}

// A moving test pattern, 128 x 64, its edges softened as a camera's are; with sound, the sound is the file's first stream.
std::string make_movie(const std::string &path, int frames, bool sound_first = false)
{
    // The pattern is drawn at 32 x 16 and enlarged four times with bilinear filtering, which
    // softens the edges. With sound, the silent track is input 0 and mapped first, so the video
    // becomes the second stream; its 0.4 seconds last as long as 10 frames at 25 a second.
    const std::string command =
        std::string("ffmpeg -nostdin -loglevel error -y ") +
        (sound_first ? "-t 0.4 -f lavfi -i anullsrc=r=44100:cl=mono " : "") +
        "-f lavfi -i testsrc2=size=32x16:rate=25 -frames:v " + std::to_string(frames) +
        " -vf scale=128:64:flags=bilinear" +
        (sound_first ? " -map 0:a -map 1:v" : "") + " -c:v mpeg4 -q:v 2 -pix_fmt yuv420p '" + path + "'";
    // A failed command fails the test but does not stop it: the path is returned all the same.
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return path;
}

// ffmpeg's decode of every frame, BGRA, bottom row first.
std::string ffmpeg_frames(const std::string &movie)
{
    const std::string raw = movie + ".bgra";
    // Passthrough neither doubles nor drops frames, so frame n starts at n times the frame size:
    // at 128 x 64 a frame takes 32768 bytes and frame 3 starts at 98304. The flip puts the bottom
    // row first, the order in which the media hold their frames.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + movie +
                                "' -fps_mode passthrough -vf vflip -f rawvideo -pix_fmt bgra '" + raw + "'";
    EXPECT_EQ(kro_test::run_shell(command), 0) << command;
    return kro_test::read_file(raw);
}

// Signal to noise in decibels over the three colour bytes, the fourth being ignored. A difference
// of 1 everywhere gives about 48 dB; 40 dB is a mean squared error of 6.5 and 30 dB one of 65,
// roughly 8 levels.
double psnr_bgra(const uint8_t *a, const uint8_t *b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[4 * i + c]) - double(b[4 * i + c]);
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    // Equal pictures would divide by zero, so they get a fixed value above any bound used here.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Polls on the calling thread, which is why callers can put housekeeping into the condition. The
// condition is tested before the clock, so one that already holds succeeds at once; a slow
// condition can run past the limit.
template <typename Condition>
bool wait_for(Condition condition, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The movie opened by the registry, once its cache is complete; null when
// it does not open or complete within a minute.
kro_cached_media *open_cached(kro_globalmediacache &registry, const std::string &movie)
{
    std::string name = movie;
    kro_cached_media *medium = registry.get_media(name);
    // The compressor only leaves reports; cache_complete is set when housekeeping applies them on
    // this thread, so waiting without that call would run into the limit.
    if (!medium || !wait_for([&] {
            registry.housekeeping();
            return medium->cache_complete;
        }))
        return nullptr;
    return medium;
}

}  // namespace

// --- the compressor's task map

TEST(KroCompressThread, QueueingCountsEachChunkOnceAndTheLastChunkShort)
{
    kro_test_medium medium;
    ASSERT_TRUE(medium.set_format(8, 4, 120, 40.0f, false, false));
    kro_compressthread thread;
    // Frame 73 lies in the chunk that starts at 50 and runs to 99, so the whole chunk of 50 frames
    // is counted. Frame 99 below falls into the same chunk and adds nothing.
    thread.queue_chunk(&medium, 73);
    // tasks_copy returns a copy, so indexing it with [] cannot add a task to the thread's own map.
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 50);
    EXPECT_EQ(thread.tasks_copy()[&medium].chunks, std::set<long>{50});
    thread.queue_chunk(&medium, 99);
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 50);
    // The last chunk holds frames 100 to 119 of the 120, so the total grows by 20 and not by 50.
    thread.queue_chunk(&medium, 100);
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 70);
    // A frame outside the movie queues nothing (and takes nothing off the total).
    thread.queue_chunk(&medium, 150);
    thread.queue_chunk(&medium, -1);
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 70);
    EXPECT_EQ(thread.tasks_copy()[&medium].chunks, (std::set<long>{50, 100}));

    // A still picture has no chunks: queueing it must not even leave an empty task behind.
    kro_test_medium picture(kro_kind_picture);
    thread.queue_chunk(&picture, 0);
    EXPECT_EQ(thread.tasks_copy().count(&picture), 0u);
}

TEST(KroCompressThread, JobsSkipSuspendedAndOpeningMediaKeepTheirChunks)
{
    kro_test_medium a, b;
    ASSERT_TRUE(a.set_format(8, 4, 120, 40.0f, false, false));
    ASSERT_TRUE(b.set_format(8, 4, 120, 40.0f, false, false));
    kro_compressthread thread;
    // The two are ordered by address because the tasks are keyed by the medium's pointer: in a map
    // sorted that way the suspended medium comes first, and next_job has to step over it.
    kro_cached_media *first = &a < &b ? &a : &b, *second = &a < &b ? &b : &a;
    thread.queue_chunk(first, 0);
    thread.queue_chunk(second, 50);
    thread.set_suspended(first, true);
    EXPECT_EQ(thread.active_task_count(), 1);

    kro_cached_media *medium = nullptr;
    long frame = -1;
    // While a medium is still opening its job is named but not taken off the queue, so the chunk
    // is not lost and comes up again on a later call.
    second->opening = true;
    ASSERT_TRUE(thread.next_job(medium, frame));
    EXPECT_EQ(medium, second);
    EXPECT_EQ(frame, 50);
    EXPECT_EQ(thread.tasks_copy()[second].chunks.size(), 1u);  // still queued while opening
    second->opening = false;
    // The same chunk is handed out once more, and this time it leaves the queue.
    ASSERT_TRUE(thread.next_job(medium, frame));
    EXPECT_TRUE(thread.tasks_copy()[second].chunks.empty());
    // No job is left for the second medium and the first is suspended, so the answer is false; on
    // the way the emptied task is dropped.
    EXPECT_FALSE(thread.next_job(medium, frame));  // its empty task goes
    EXPECT_EQ(thread.tasks_copy().count(second), 0u);

    // Removing works on a suspended medium too, with its chunk 0 still queued.
    thread.remove_medium(first);
    EXPECT_TRUE(thread.tasks_copy().empty());
}

TEST(KroCompressThread, ProgressReachesOneExactlyAtTheTotalAndCompletesOnApply)
{
    kro_test_medium medium;
    ASSERT_TRUE(medium.set_format(8, 4, 20, 40.0f, false, false));
    kro_compressthread thread;
    std::vector<float> fractions;
    // The hook refers to a local of this test, so it must be cleared again before the test ends.
    compression_hooks.progress = [&](const kro_compressthread::progress_report &r) {
        fractions.push_back(float(r.done) / float(r.total));
    };
    thread.queue_chunk(&medium, 0);
    // One report per frame; they pile up until they are applied and then reach the hook one by
    // one, as 1/20, 2/20 and so on.
    for (int i = 0; i < 20; ++i)
        thread.report_progress(&medium);
    EXPECT_FALSE(medium.cache_complete);  // nothing happens off the GUI thread's upkeep
    thread.apply_pending_reports();
    ASSERT_EQ(fractions.size(), 20u);
    // The nineteenth report is 19/20 = 0.95: rounding must not show a finished bar one frame
    // early.
    EXPECT_LT(fractions[18], 1.0f);
    EXPECT_EQ(fractions.back(), 1.0f);
    EXPECT_TRUE(medium.cache_complete);
    compression_hooks = kro_compression_hooks();
}

// --- the cache check

TEST(KroCacheCheck, EstimatesAndQualityNames)
{
    // Hours, minutes and seconds for 1000 frames of 1920 x 1080: 00:06:35 is 395 seconds, so about
    // 0.4 seconds a frame, while 01:24:22 is 5062 seconds, about 5 a frame.
    struct {
        int quality;
        const char *text, *name;
    } cases[] = {
        {0, "00:06:35", "Very Fast"}, {1, "00:18:00", "Fast"}, {2, "01:24:22", "Excellent"}, {3, "00:01:19", "Lossless"}};
    for (auto &c : cases) {
        EXPECT_EQ(compression_estimate_text(compression_estimate_ms(c.quality, 1920, 1080, 1000)), c.text);
        EXPECT_EQ(compression_quality_name(c.quality), c.name);
    }
}

// The fixture's own thread object stands in as the global compressor. Nothing starts it, so the
// tasks that the check queues stay there to be inspected. previous is read in its initialiser,
// before the constructor body replaces the global.
struct KroCacheCheckMedium : ::testing::Test {
    void open(int width, int height, unsigned frames = 130)
    {
        // No such file is written: the medium gets its size and frame count from set_format. The
        // default of 130 frames makes chunks of 50, 50 and 30.
        medium.set_source_file(root.dir.path() + "/clip.mov");
        ASSERT_TRUE(medium.set_format(width, height, frames, 40.0f, false, false));
    }
    cache_root root;
    compression_asker asker;
    kro_test_medium medium;
    kro_compressthread thread;
    kro_compressthread *previous = compress_thread;
    KroCacheCheckMedium() { compress_thread = &thread; }
    ~KroCacheCheckMedium() override { compress_thread = previous; }
};

TEST_F(KroCacheCheckMedium, LooksAtEveryChunkWithOneProgressStep)
{
    open(64, 32);
    std::vector<double> steps;
    cache_check_progress = [&](double progress, const std::string &) { steps.push_back(progress); };
    bool proceed = false;
    check_cache(proceed, &medium);
    cache_check_progress = nullptr;
    // Missing chunks do not stop the open: proceed says that the medium may be used while its
    // cache is still being built.
    EXPECT_TRUE(proceed);
    EXPECT_EQ(missing_chunks(), (std::vector<long>{0, 50, 100}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_DOUBLE_EQ(steps[0], 400.0 / 130.0);
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 130);
    EXPECT_FALSE(medium.cache_complete);

    // Whole chunks newer than the source count; an older one is stale.
    std::vector<uint8_t> blocks(64 * 32 / 2, 0);
    for (long first : {0L, 50L, 100L}) {
        kro_chunk_writer writer;
        ASSERT_TRUE(writer.open(chunk_file_path(medium.cache_folder, first), chunk_header_for(medium, first)));
        // The last chunk stops at frame 129, so it gets 30 frames.
        for (long frame = first; frame < std::min(first + 50, 130L); ++frame)
            ASSERT_TRUE(writer.write_frame(blocks.data(), unsigned(blocks.size())));
        ASSERT_TRUE(writer.commit());
    }
    // The stamp counts milliseconds since 1970, so 1 makes the source older than the chunks just
    // written.
    medium.stamp = 1;
    check_cache(proceed, &medium);
    EXPECT_TRUE(medium.cache_complete);
    // The dialog of the first check is still the only one: a complete cache asks nothing.
    EXPECT_EQ(asker.dialogs, 1);
    medium.stamp = int64_t(4102444800000);  // 2100
    check_cache(proceed, &medium);
    EXPECT_EQ(missing_chunks().size(), 3u);

    // A chunk cut short and one that holds fewer frames than it announces:
    // both are built again.
    medium.stamp = 1;
    const std::string first_chunk = chunk_file_path(medium.cache_folder, 0);
    const std::string bytes = kro_test::read_file(first_chunk);
    kro_test::write_file(first_chunk, bytes.substr(0, bytes.size() - 10));
    {
        kro_chunk_writer writer;
        ASSERT_TRUE(writer.open(chunk_file_path(medium.cache_folder, 50), chunk_header_for(medium, 50)));
        // The header announces 50 frames but one is written, and the commit succeeds all the same.
        // A committed file is therefore no proof of a whole chunk, and the check has to count.
        ASSERT_TRUE(writer.write_frame(blocks.data(), unsigned(blocks.size())));
        ASSERT_TRUE(writer.commit());
    }
    check_cache(proceed, &medium);
    // The chunk at 100 was left alone and is still accepted, so only the two damaged ones are
    // queued.
    EXPECT_EQ(missing_chunks(), (std::vector<long>{0, 50}));
    EXPECT_FALSE(medium.cache_complete);
}

TEST_F(KroCacheCheckMedium, OffTheGuiThreadNothingIsAskedOrQueued)
{
    // With the toolkit running, this thread is the GUI thread and the one started below is not.
    ASSERT_TRUE(kro_test::start_toolkit_or_console());
    open(64, 32);
    bool proceed = false;
    // The join comes before any result is read, so the checks below do not race with the worker.
    std::thread([&] { check_cache(proceed, &medium); }).join();
    EXPECT_TRUE(proceed);
    EXPECT_EQ(asker.dialogs, 0);
    EXPECT_TRUE(thread.tasks_copy().empty());
}

// A medium a peer asked for asks the operator nothing: the stored quality
// is taken and the chunks are queued; a size that quality cannot compress
// is refused with a log record.
TEST_F(KroCacheCheckMedium, APeersMediumIsQueuedWithTheStoredSettingsWithoutAQuestion)
{
    ASSERT_TRUE(kro_test::start_toolkit_or_console());
    open(64, 32);
    root.cfg->set_int("/compression/", "quality", 1);
    bool proceed = false;
    {
        // The scope marks the work done inside it as a peer's, so it must enclose the check and
        // nothing more.
        kro_peer_scope peer;
        check_cache(proceed, &medium);
    }
    EXPECT_TRUE(proceed);
    EXPECT_EQ(asker.dialogs, 0);
    EXPECT_TRUE(asker.captions.empty());
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 130);
    thread.remove_medium(&medium);

    kro_test_medium odd;
    odd.set_source_file(root.dir.path() + "/odd.mov");
    // DXT1 codes blocks of 4 x 4 pixels and 66 is no multiple of 4, so the stored quality 1 cannot
    // take this width.
    ASSERT_TRUE(odd.set_format(66, 32, 60, 40.0f, false, false));
    // The count runs on through the whole process, so the test compares with its value before the
    // check.
    const long errors = kro_log_error_count();
    {
        kro_peer_scope peer;
        check_cache(proceed, &odd);
    }
    EXPECT_FALSE(proceed);
    EXPECT_EQ(asker.dialogs, 0);
    EXPECT_TRUE(asker.captions.empty());
    EXPECT_EQ(thread.tasks_copy().count(&odd), 0u);
    EXPECT_EQ(kro_log_error_count(), errors + 1);
}

TEST_F(KroCacheCheckMedium, SizesAndTheLosslessQuestion)
{
    // The lossless question depends on size: 1025 x 1024 asks and 1024 x 1024 does not. No falls
    // back to quality 0 and still imports, while Cancel refuses. A width of 1022 is no multiple of
    // 4, which quality 1 refuses and lossless accepts, having no blocks to fill.
    struct {
        int width, height, quality, answer;
        bool proceed, asked_lossless, wrong_size, queued, lossless;
        int stored;
    } cases[] = {
        {1025, 1024, 3, wxID_YES, true, true, false, true, true, 3},
        {1024, 1024, 3, wxID_YES, true, false, false, true, true, 3},
        {1920, 1080, 3, wxID_NO, true, true, false, true, false, 0},
        {1920, 1080, 3, wxID_CANCEL, false, true, false, false, false, -1},
        {1022, 768, 1, wxID_YES, false, false, true, false, false, -1},
        {1022, 768, 3, wxID_YES, true, false, false, true, true, 3},
    };
    for (auto &c : cases) {
        kro_test_medium m;
        m.set_source_file(root.dir.path() + "/clip.mov");
        ASSERT_TRUE(m.set_format(c.width, c.height, 60, 40.0f, false, false));
        // The -1 marks an untouched setting: a refused medium must leave it, so the chosen quality
        // is stored only when the import goes ahead.
        root.cfg->set_int("/compression/", "quality", -1);
        asker.captions.clear();
        asker.quality = c.quality;
        asker.answer = c.answer;
        // It starts as the opposite of the expected value, so a check that never wrote it would
        // fail here.
        bool proceed = !c.proceed;
        check_cache(proceed, &m);
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " q" +
                                  std::to_string(c.quality);
        EXPECT_EQ(proceed, c.proceed) << label;
        // The caption must come up exactly once to count as asked.
        EXPECT_EQ(std::count(asker.captions.begin(), asker.captions.end(), "Lossless?") == 1, c.asked_lossless)
            << label;
        EXPECT_EQ(std::count(asker.captions.begin(), asker.captions.end(), "Wrong media size") == 1, c.wrong_size)
            << label;
        EXPECT_EQ(thread.tasks_copy().count(&m) == 1, c.queued) << label;
        EXPECT_EQ(m.is_lossless(), c.lossless) << label;
        EXPECT_EQ(root.cfg->get_int("/compression/", "quality", -1), c.stored) << label;
        // Tasks are keyed by the medium's address. The medium ends with this pass, and the next
        // one may get the same address and would find the old task.
        thread.remove_medium(&m);
    }
}

TEST_F(KroCacheCheckMedium, DoNotImportDeclines)
{
    open(64, 32);
    asker.import = false;
    // It starts true, so declining has to clear it.
    bool proceed = true;
    check_cache(proceed, &medium);
    EXPECT_FALSE(proceed);
    EXPECT_TRUE(thread.tasks_copy().empty());
}

// --- the movie medium

TEST(KroCachedQuicktime, TimingOfAMovie)
{
    float period = 0;
    int64_t per_frame = 0;
    // 6000 units at 600 a second are 10 seconds; over 250 frames that is 40 ms or 24 units each.
    ASSERT_TRUE(kro_cachedquicktime::movie_timing(600, 6000, 250, period, per_frame));
    EXPECT_FLOAT_EQ(period, 40.0f);
    EXPECT_EQ(per_frame, 24);
    // No frames means no period: the call fails instead of dividing by zero.
    EXPECT_FALSE(kro_cachedquicktime::movie_timing(600, 6000, 0, period, per_frame));
}

TEST(KroCachedQuicktime, OpensOnTheVideoStreamAndDecodesOnRequestByLoadBehaviour)
{
    cache_root root;
    compression_asker asker;
    const std::string movie = make_movie(root.dir.path() + "/sound_first.mov", 10, true);
    // The sound stream is the first one in the file.
    ASSERT_EQ(kro_test::run_shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie +
                                  "' | head -1 | grep -q audio"),
              0);
    const std::string expected = ffmpeg_frames(movie);
    kro_cachedquicktime medium;
    ASSERT_TRUE(medium.open(movie)) << medium.error_text;
    EXPECT_EQ(medium.get_width(), 128);
    EXPECT_EQ(medium.get_height(), 64);
    EXPECT_EQ(medium.frame_count, 10u);
    EXPECT_FLOAT_EQ(medium.frame_period, 40.0f);
    EXPECT_EQ(medium.kind(), 1);

    // With this setting a request for a frame leaves it empty; with 0, as set below, the same call
    // decodes it.
    root.cfg->set_int("/media/avi/", "loadbehaviour", 2);
    medium.load_frame(3, 0);
    EXPECT_TRUE(medium.frame(3)->is_empty());
    root.cfg->set_int("/media/avi/", "loadbehaviour", 0);
    // The order jumps ahead and then back, so each frame needs its own seek and not just the next
    // decode.
    for (int frame : {3, 7, 1}) {
        medium.load_frame(frame, 0);
        std::vector<uint8_t> pixels(128 * 64 * 4);
        ASSERT_EQ(medium.frame(frame)->get_format(), kro_frame_bgra);
        ASSERT_EQ(medium.frame(frame)->copy_out(pixels.data(), int(pixels.size())), int(pixels.size()));
        EXPECT_GT(psnr_bgra(pixels.data(), reinterpret_cast<const uint8_t *>(expected.data()) + frame * pixels.size(),
                            128 * 64),
                  40.0)
            << "frame " << frame;
    }
    root.cfg->set_int("/media/avi/", "loadbehaviour", 2);
}

// "Do not import" is the operator's own choice: the registry notes it in
// the log and shows no error.
TEST(KroCachedQuicktime, DeclinedImportIsALogLineNotAnError)
{
    cache_root root;
    compression_asker asker;
    asker.import = false;
    std::string movie = make_movie(root.dir.path() + "/declined.avi", 3);
    choose_internal_codec(movie);
    kro_test::error_capture errors;
    kro_log_sink *before = kro_set_log_sink(&errors);
    {
        kro_globalmediacache registry;
        EXPECT_EQ(registry.get_media(movie, false, false), nullptr);
    }
    // The registry is already gone, so anything logged while it closed was captured as well.
    kro_set_log_sink(before);
    EXPECT_EQ(asker.dialogs, 1);
    // gtest evaluates the streamed part only when the check fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(errors.errors.empty()) << errors.errors.front();
}

TEST(KroCachedQuicktime, RefusalsCarryTheirReason)
{
    cache_root root;
    compression_asker asker;
    kro_cachedquicktime missing;
    EXPECT_FALSE(missing.open(root.dir.path() + "/none.mov"));
    EXPECT_EQ(missing.error_text, "File does not exist");

    const std::string movie = make_movie(root.dir.path() + "/clip.avi", 3);
    asker.import = false;
    kro_cachedquicktime declined;
    EXPECT_FALSE(declined.open(movie));
    EXPECT_EQ(declined.error_text, "User Canceled");

    root.cfg->set_bool("/media/quicktime/", "open", false);
    // The asker still declines here, yet the reason given is the preference: it is looked at
    // before any question is asked.
    kro_cachedquicktime off;
    EXPECT_FALSE(off.open(movie));
    EXPECT_EQ(off.error_text, "Do not open QT by preferences");
    root.cfg->set_bool("/media/quicktime/", "open", true);
}

// The file work of an open runs on a worker: the readers, the frame count
// and the check of every chunk file; the GUI thread only asks the question
// with what the worker found (so the source may even be gone by then).
TEST(KroCachedQuicktime, TheFilesAreReadOnAWorkerAndOnlyTheQuestionIsAskedOnTheGuiThread)
{
    ASSERT_TRUE(kro_test::start_toolkit_or_console());
    cache_root root;
    compression_asker asker;
    kro_compressthread thread;
    kro_compressthread *previous = compress_thread;
    compress_thread = &thread;
    const std::string movie = make_movie(root.dir.path() + "/worker.mov", 60);
    kro_cachedquicktime medium;
    bool prepared = false;
    // This first half of the open may run off the GUI thread: it reads the files and keeps the
    // findings in the medium for the later call to open.
    std::thread([&] { prepared = medium.prepare_open(movie); }).join();
    EXPECT_TRUE(prepared);
    EXPECT_EQ(asker.dialogs, 0);
    EXPECT_EQ(medium.frame_count, 60u);
    EXPECT_TRUE(medium.has_compressor_reader());

    // With the source moved away, the open below can succeed only by using what the worker already
    // found.
    std::filesystem::rename(movie, movie + ".away");
    EXPECT_TRUE(medium.open(movie));
    EXPECT_EQ(asker.dialogs, 1);
    // The 60 frames make a chunk of 50 and one of 10, both missing.
    EXPECT_EQ(thread.tasks_copy()[&medium].total, 60);
    EXPECT_EQ(missing_chunks(), (std::vector<long>{0, 50}));
    // The task is taken off while the medium still exists, and the global pointer is put back
    // before the local thread object ends.
    thread.remove_medium(&medium);
    compress_thread = previous;
}

// A cached movie opened for a clip, a drop or a peer: the open request
// returns at once, and the registry's upkeep hands over the medium once the
// worker has read the files and the question was answered on the GUI thread.
TEST(KroCachedQuicktime, TheRegistryOpensACachedMovieInTheBackground)
{
    ASSERT_TRUE(kro_test::start_toolkit_or_console());
    cache_root root;
    compression_asker asker;
    const std::string movie = make_movie(root.dir.path() + "/background.mov", 60);
    choose_internal_codec(movie);
    kro_globalmediacache registry;
    kro_cached_media *arrived = nullptr;
    int calls = 0;
    // The callback writes to locals of this test, so the open has to be finished before they go
    // out of scope.
    registry.open_media_in_background(movie, [&](kro_cached_media *medium) {
        arrived = medium;
        ++calls;
    });
    // No upkeep has run yet, so neither callback nor question can have come, however fast the
    // worker was.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(asker.dialogs, 0);
    ASSERT_TRUE(kro_test::finish_background_opens(registry));
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(arrived->kind(), kro_kind_quicktime);
    EXPECT_EQ(arrived->frame_count, 60u);
    EXPECT_EQ(asker.dialogs, 1);
    std::string name = movie;
    // The arrived medium is registered under its path: asking for it again gives the same object
    // and does not open a second one.
    EXPECT_EQ(registry.get_media(name), arrived);
    ASSERT_TRUE(wait_for([&] {
        registry.housekeeping();
        return arrived->cache_complete;
    }));
}

// --- the whole road: registry, compressor thread, chunks, frames back

TEST(KroMovieCache, AMovieIsCachedInChunksAndReadsBackLikeFfmpegsFrames)
{
    cache_root root;
    compression_asker asker;
    const std::string movie = make_movie(root.dir.path() + "/walk.mov", 120);
    choose_internal_codec(movie);
    const std::string expected = ffmpeg_frames(movie);
    kro_globalmediacache registry;
    kro_cached_media *medium = open_cached(registry, movie);
    ASSERT_NE(medium, nullptr);
    const size_t frame_bytes = 128 * 64 * 4;
    // One DXT1 block of 8 bytes covers 16 pixels, so a coded frame takes 4096 bytes against 32768
    // decoded.
    std::vector<uint8_t> blocks(medium->dxt_frame_bytes), pixels(frame_bytes);
    for (long first : {0L, 50L, 100L}) {
        const std::string path = chunk_file_path(medium->cache_folder, first);
        const std::string bytes = kro_test::read_file(path);
        // parse_chunk is told the first frame and the movie's length, from which it follows that
        // the chunk at 100 must hold 20 frames.
        const kro_chunk_contents chunk =
            parse_chunk(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), first, 120);
        ASSERT_EQ(chunk.verdict, kro_chunk_verdict::accepted) << path << ": " << chunk.reason;
        EXPECT_EQ(chunk.payload_offsets.size(), first == 100 ? 20u : 50u);
    }
    // Back from the chunks: every frame within the bound of ffmpeg's own.
    for (long frame : {0L, 49L, 50L, 119L}) {
        ASSERT_TRUE(read_chunk(medium, double(frame)));
        kro_cachedmediaframe *slot = medium->frame(frame);
        ASSERT_EQ(slot->get_format(), kro_frame_dxt1);
        ASSERT_EQ(slot->copy_out(blocks.data(), int(blocks.size())), int(blocks.size()));
        squish::DecompressImage(pixels.data(), 128, 64, blocks.data(), squish::kDxt1);
        for (size_t i = 0; i < frame_bytes; i += 4)
            std::swap(pixels[i], pixels[i + 2]);  // RGBA to BGRA
        // The bound is 30 dB and not the 40 of a direct decode, because DXT1 loses detail.
        EXPECT_GT(psnr_bgra(pixels.data(), reinterpret_cast<const uint8_t *>(expected.data()) + frame * frame_bytes,
                            128 * 64),
                  30.0)
            << "frame " << frame;
    }
    delete_chunks_of(medium);
}

TEST(KroMovieCache, AChunkCutShortIsBuiltAgainAndACutSourceKeepsTheFramesThatDecode)
{
    cache_root root;
    compression_asker asker;
    const std::string movie = make_movie(root.dir.path() + "/cut.mov", 120);
    choose_internal_codec(movie);
    std::string chunk50;
    {
        // This registry ends with the block, so the next one starts with nothing in memory and
        // must judge the chunks by their files.
        kro_globalmediacache registry;
        kro_cached_media *medium = open_cached(registry, movie);
        ASSERT_NE(medium, nullptr);
        chunk50 = chunk_file_path(medium->cache_folder, 50);
    }
    const std::string whole = kro_test::read_file(chunk50);
    kro_test::write_file(chunk50, whole.substr(0, whole.size() / 2));
    {
        // The cache check finds the chunk cut short: it is built again.
        kro_globalmediacache registry;
        std::string name = movie;
        kro_cached_media *medium = registry.get_media(name);
        ASSERT_NE(medium, nullptr);
        // No housekeeping has run since the open, so a fast compressor cannot have set the flag
        // yet.
        EXPECT_FALSE(medium->cache_complete);
        ASSERT_TRUE(wait_for([&] {
            registry.housekeeping();
            return medium->cache_complete;
        }));
        const std::string bytes = kro_test::read_file(chunk50);
        EXPECT_EQ(parse_chunk(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 50, 120).verdict,
                  kro_chunk_verdict::accepted);
        delete_chunks_of(medium);
    }

    // A source cut short at about frame 70: the chunk it ends in is written,
    // the frames past the cut standing in for each other.
    const std::string source = make_movie(root.dir.path() + "/short.avi", 120);
    choose_internal_codec(source);
    const std::string all = kro_test::read_file(source);
    // Six tenths of 120 frames is about 72. An AVI states its frame count in the header at the
    // front, so the file still opens with its full length after losing its tail.
    kro_test::write_file(source, all.substr(0, all.size() * 6 / 10));
    kro_globalmediacache registry;
    std::string name = source;
    kro_cached_media *medium = registry.get_media(name);
    ASSERT_NE(medium, nullptr) << "a movie cut short still opens";
    const std::string path = chunk_file_path(medium->cache_folder, 50);
    // The wait is for the file and not for cache_complete, because the chunk at 100 lies wholly
    // past the cut.
    ASSERT_TRUE(wait_for([&] {
        registry.housekeeping();
        return std::filesystem::exists(path);
    }));
    const std::string bytes = kro_test::read_file(path);
    const kro_chunk_contents chunk =
        parse_chunk(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 50, long(medium->frame_count));
    EXPECT_EQ(chunk.verdict, kro_chunk_verdict::accepted) << chunk.reason;
    // The chunk is full length although only some 20 of its frames can be decoded.
    EXPECT_EQ(chunk.payload_offsets.size(), 50u);
    delete_chunks_of(medium);
}

// A source that ends long before its stated length: the chunks wholly past
// the cut are one information record each, no error; a peer's load reports
// a real failure as a log record only.
TEST(KroMovieCache, ChunksPastACutSourcesEndAreInformationAndAPeersFailureOpensNoBox)
{
    cache_root root;
    compression_asker asker;
    const std::string source = make_movie(root.dir.path() + "/stub.avi", 120);
    choose_internal_codec(source);
    const std::string all = kro_test::read_file(source);
    // About 36 frames remain: chunk 0 is cut inside, and the chunks at 50 and 100 have no frame at
    // all, which makes the two notices awaited below.
    kro_test::write_file(source, all.substr(0, all.size() * 3 / 10));
    kro_test::error_capture capture;
    kro_log_sink *before = kro_set_log_sink(&capture);
    {
        kro_globalmediacache registry;
        std::string name = source;
        kro_cached_media *medium = registry.get_media(name);
        ASSERT_NE(medium, nullptr);
        ASSERT_EQ(medium->frame_count, 120u);
        // The list is picked by a pointer to member, so one helper copies any of them under the
        // mutex while the compressor may still be logging.
        const auto taken = [&](std::vector<std::string> kro_test::error_capture::*list) {
            std::lock_guard<std::mutex> guard(capture.mutex);
            return capture.*list;
        };
        const auto notices = [&] {
            const std::vector<std::string> all = taken(&kro_test::error_capture::notices);
            return std::count_if(all.begin(), all.end(), [](const std::string &text) {
                return text.find("Compression of stub frames") != std::string::npos;
            });
        };
        EXPECT_TRUE(wait_for([&] {
            registry.housekeeping();
            return notices() >= 2;
        }));
        EXPECT_TRUE(std::filesystem::exists(chunk_file_path(medium->cache_folder, 0)));
        const std::vector<std::string> said = taken(&kro_test::error_capture::notices);
        EXPECT_NE(std::find(said.begin(), said.end(),
                            "Compression of stub frames 50-99 skipped: the movie ends before frame 50"),
                  said.end());
        // Reaching the end of a cut source is neither an error for the operator nor a record in
        // the failure log.
        EXPECT_EQ(taken(&kro_test::error_capture::errors), std::vector<std::string>{});
        EXPECT_EQ(taken(&kro_test::error_capture::logged), std::vector<std::string>{});
        delete_chunks_of(medium);

        // A chunk that cannot be written (its folder is a file), queued for
        // a peer: reported, for the log window only.
        const std::string folder = medium->cache_folder.substr(0, medium->cache_folder.size() - 1);
        std::filesystem::remove_all(folder);
        kro_test::write_file(folder, "not a folder");
        kro_compressthread thread;
        {
            // The scope covers the queueing alone and has ended when the chunk is compressed, so
            // the thread must remember with the task that a peer asked for it.
            kro_peer_scope peer;
            thread.queue_chunk(medium, 0);
        }
        // Called directly on this thread, so the failure comes back as a result and needs no
        // waiting.
        EXPECT_FALSE(thread.compress_chunk(medium, 0));
        EXPECT_EQ(taken(&kro_test::error_capture::errors), std::vector<std::string>{});
        EXPECT_FALSE(taken(&kro_test::error_capture::logged).empty());
        std::filesystem::remove(folder);
    }
    kro_set_log_sink(before);
}

// Each quality codes the frames as its fit does: 0 and 1 with the range fit,
// 2 with the cluster fit, opaque DXT1 (3, lossless, keeps them as they are:
// the test below).
TEST(KroMovieCache, EachQualityCodesItsFramesWithItsFit)
{
    const struct {
        int quality;
        int fit;
    } cases[] = {{0, squish::kColourRangeFit}, {1, squish::kColourRangeFit}, {2, squish::kColourClusterFit}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quality);
        // Each pass gets a new root, so no chunk of another quality can be taken for this one's.
        cache_root root;
        compression_asker asker;
        asker.quality = c.quality;
        const std::string movie = make_movie(root.dir.path() + "/q" + std::to_string(c.quality) + ".avi", 3);
        choose_internal_codec(movie);
        std::string rgba = ffmpeg_frames(movie);
        kro_globalmediacache registry;
        kro_cached_media *medium = open_cached(registry, movie);
        ASSERT_NE(medium, nullptr);
        ASSERT_FALSE(medium->is_lossless());
        const size_t frame_bytes = 128 * 64 * 4;
        // squish reads RGBA, so red and blue change places. Alpha is set to 255 to keep every
        // pixel opaque, as DXT1 would code low alpha as transparent.
        for (size_t i = 0; i < rgba.size(); i += 4) {
            std::swap(rgba[i], rgba[i + 2]);  // BGRA to RGBA
            rgba[i + 3] = char(255);
        }
        std::vector<uint8_t> want(medium->dxt_frame_bytes), got(medium->dxt_frame_bytes);
        for (long frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(read_chunk(medium, double(frame)));
            ASSERT_EQ(medium->frame(frame)->get_format(), kro_frame_dxt1);
            ASSERT_EQ(medium->frame(frame)->copy_out(got.data(), int(got.size())), int(got.size()));
            // The same coder on the same pixels gives the same bytes, so the blocks can be
            // compared exactly; this holds only if the program decodes each frame just as ffmpeg
            // does.
            squish::CompressImage(reinterpret_cast<const uint8_t *>(rgba.data()) + size_t(frame) * frame_bytes, 128,
                                  64, want.data(), c.fit | squish::kDxt1);
            EXPECT_EQ(got, want) << "frame " << frame;
        }
        delete_chunks_of(medium);
    }
}

TEST(KroMovieCache, LosslessChunksHoldFfmpegsFramesByteForByte)
{
    cache_root root;
    compression_asker asker;
    // Set before the open, because that is when the dialog is answered.
    asker.quality = 3;
    const std::string movie = make_movie(root.dir.path() + "/exact.avi", 12);
    choose_internal_codec(movie);
    const std::string expected = ffmpeg_frames(movie);
    kro_globalmediacache registry;
    std::string name = movie;
    kro_cached_media *medium = registry.get_media(name);
    ASSERT_NE(medium, nullptr);
    EXPECT_TRUE(medium->is_lossless());
    ASSERT_TRUE(wait_for([&] {
        registry.housekeeping();
        return medium->cache_complete;
    }));
    // One read is enough: all 12 frames lie in the first chunk and are filled together.
    ASSERT_TRUE(read_chunk(medium, 0));
    const size_t frame_bytes = 128 * 64 * 4;
    std::vector<uint8_t> pixels(frame_bytes);
    for (long frame = 0; frame < 12; ++frame) {
        ASSERT_EQ(medium->frame(frame)->copy_out(pixels.data(), int(frame_bytes)), int(frame_bytes));
        // All four bytes of a pixel are compared, alpha included, with no tolerance.
        EXPECT_EQ(std::memcmp(pixels.data(), expected.data() + frame * frame_bytes, frame_bytes), 0)
            << "frame " << frame;
    }
    delete_chunks_of(medium);
}
