#include "media/kro_decoderthreads.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kro_decoder_fakes.h"
#include "kro_test_support.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "media/kro_streamtexture.h"

namespace {

struct decoder_fixture {
    // The block pool lives as long as the decoders, as in the program.
    singleton_ref<kro_heapmanager> heap;
    std::shared_ptr<fake_ring_log> ring_log = std::make_shared<fake_ring_log>();
    fake_movie *movie = nullptr;
    std::unique_ptr<recording_decoder> decoder;
    fake_master master;

    explicit decoder_fixture(std::unique_ptr<fake_movie> m = std::make_unique<fake_movie>(), bool yuv420 = false)
    {
        movie = m.get();
        decoder = std::make_unique<recording_decoder>(std::move(m), yuv420, false,
                                                      std::make_unique<fake_ring>(ring_log));
        decoder->set_syncmaster(&master);
    }
    // Pictures numbered first.. queued as the unpacker would.
    void queue_pictures(int first, int count)
    {
        t_unpacker &u = decoder->unpacker();
        for (int n = first; n < first + count; ++n) {
            t_unpacked_frame record;
            ASSERT_TRUE(t_unpacked_frame::allocate(record, 8 * 4 * 4));
            std::memset(record.data, n, record.length);
            record.frame_number = n;
            kro_criticalregion_guard guard(u.queue_lock);
            u.video_queue.push_back(record);
        }
    }
    std::vector<int> queued_numbers()
    {
        t_unpacker &u = decoder->unpacker();
        kro_criticalregion_guard guard(u.queue_lock);
        std::vector<int> numbers;
        for (const t_unpacked_frame &f : u.video_queue)
            numbers.push_back(f.frame_number);
        return numbers;
    }
    std::vector<long> written()
    {
        std::lock_guard<std::mutex> guard(ring_log->lock);
        return ring_log->times;
    }
    // The GUI thread fetched the last picture.
    void fetched() { decoder->texture_for_frame(0, 0); }
};

std::unique_ptr<fake_movie> audio_movie(bool video)
{
    auto m = std::make_unique<fake_movie>();
    m->audio = true;
    m->video = video;
    return m;
}

// Keeps every record, information lines too.
struct log_capture : kro_log_sink {
    std::mutex mutex;
    std::vector<std::string> lines;
    kro_log_sink *previous = nullptr;
    log_capture() { previous = kro_set_log_sink(this); }
    ~log_capture() override { kro_set_log_sink(previous); }
    void write(kro_log_level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(text);
    }
    void flush() override {}
    size_t count(const std::string &part)
    {
        std::lock_guard<std::mutex> guard(mutex);
        size_t n = 0;
        for (const std::string &line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace

TEST(DecoderThreads, PackedRowsAndScratchSizes)
{
    EXPECT_EQ(blocks16_times6(480), 186u);
    EXPECT_EQ(blocks16_times6(0), 6u);
    EXPECT_EQ(blocks16_times6(15), 6u);
    EXPECT_EQ(blocks16_times6(16), 12u);
    struct scratch_case {
        int width, height;
        bool yuv420;
        uint64_t bytes;
    };
    const scratch_case cases[] = {
        {64, 48, false, 64 * 48 * 4},
        {64, 48, true, 64 * 64 + 2 * (64 * 64 / 4)},   // 4:2:0 pictures are always packed
        {64, 1, true, 16 * 64 + 2 * (16 * 64 / 4)},    // one row: the padded block is larger
        {70000, 70000, false, 70000ull * 70000 * 4},  // no 32-bit wrap
    };
    for (const scratch_case &c : cases)
        EXPECT_EQ(decoder_scratch_bytes(c.width, c.height, c.yuv420), c.bytes) << c.width << "x" << c.height;
}

TEST(DecoderThreads, WritesThePictureAfterTheReportedFrameOnly)
{
    decoder_fixture f;
    f.queue_pictures(8, 5);  // 8..12
    f.master.frame = 10.4;
    f.decoder->pass();
    EXPECT_EQ(f.written(), std::vector<long>{11});
    EXPECT_EQ(f.queued_numbers(), std::vector<int>{12});
    EXPECT_TRUE(f.decoder->is_frame_pending());

    // Until the GUI thread has fetched it, nothing more is taken.
    f.master.frame = 11.4;
    f.decoder->pass();
    EXPECT_EQ(f.written().size(), 1u);
    f.fetched();
    EXPECT_FALSE(f.decoder->is_frame_pending());
    f.decoder->pass();
    EXPECT_EQ(f.written(), (std::vector<long>{11, 12}));

    decoder_fixture later;
    later.queue_pictures(13, 2);
    later.master.frame = 10.4;
    later.decoder->pass();
    EXPECT_TRUE(later.written().empty());
    EXPECT_EQ(later.queued_numbers(), (std::vector<int>{13, 14}));
}

TEST(DecoderThreads, ARefusedPictureStaysQueuedUntilTheRingTakesItOrANewerOne)
{
    decoder_fixture f;
    f.ring_log->failures_left = 3;
    f.decoder->unpacker().fill();  // 0, 1, 2
    f.master.frame = 0;            // picture 1 is due
    f.decoder->pass();
    f.fetched();
    f.decoder->pass();
    f.fetched();
    // The clock moves on while the ring refuses: the newer due picture
    // replaces the one refused.
    f.master.frame = 1.2;
    f.decoder->pass();
    f.fetched();
    f.decoder->pass();
    {
        std::lock_guard<std::mutex> guard(f.ring_log->lock);
        EXPECT_EQ(f.ring_log->refused, (std::vector<long>{1, 1, 2}));
    }
    EXPECT_EQ(f.written(), std::vector<long>{2});
    EXPECT_TRUE(f.queued_numbers().empty());
    f.fetched();
    f.decoder->unpacker().fill();
    f.master.frame = 3;
    f.decoder->pass();
    EXPECT_EQ(f.written(), (std::vector<long>{2, 4}));
}

TEST(DecoderThreads, AClockTwoSecondsAheadShowsTheNewestDuePictureAndCatchesUp)
{
    decoder_fixture f;
    t_unpacker &u = f.decoder->unpacker();
    u.fill();
    EXPECT_FALSE(f.decoder->keeps_up_with(0));  // no picture yet
    f.master.frame = 0;
    f.decoder->pass();
    f.fetched();
    EXPECT_TRUE(f.decoder->keeps_up_with(0));
    f.master.frame = 50;  // 2 s at 25 pictures a second
    f.decoder->pass();
    f.fetched();
    EXPECT_EQ(f.written(), (std::vector<long>{1, 2}));  // the newest that had come
    // The clip's clock waits until the pictures are back within one of it.
    EXPECT_FALSE(f.decoder->keeps_up_with(50));
    // The unpacker drops what is late as it decodes: one fill catches up.
    u.fill();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{51, 52, 53}));
    f.decoder->pass();
    EXPECT_EQ(f.written(), (std::vector<long>{1, 2, 51}));
    EXPECT_TRUE(f.decoder->keeps_up_with(50));
    EXPECT_TRUE(f.decoder->keeps_up_with(52));
    EXPECT_FALSE(f.decoder->keeps_up_with(53));
    // A clock back behind the pictures (a loop, a seek back) waits for none.
    EXPECT_TRUE(f.decoder->keeps_up_with(0));
    // A seek forgets the picture wanted before it.
    f.decoder->seek(0, true, nullptr);
    u.fill();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{0, 1, 2}));
}

TEST(DecoderThreads, AClockFarAheadOfThePicturesIsSoughtNotDecodedTo)
{
    decoder_fixture f;
    f.decoder->unpacker().fill();  // 0, 1, 2
    f.movie->state->seeks.clear();
    f.master.frame = 60;  // 2.4 s ahead: decoded to
    f.decoder->pass();
    EXPECT_TRUE(f.movie->state->seeks.empty());
    f.fetched();
    f.decoder->unpacker().fill();
    f.master.frame = 399;  // 16 s ahead: sought
    f.decoder->pass();
    EXPECT_EQ(f.movie->state->seeks, std::vector<int64_t>{16000});
}

TEST(DecoderThreads, SeeksWithinFourFramesAreSkipped)
{
    decoder_fixture f;
    auto seeks = [&] { return f.movie->state->seeks; };
    EXPECT_EQ(f.decoder->seek(-1, true, nullptr), 14);
    f.movie->time = 0.1;  // within four frames (0.16 s) of the start
    EXPECT_EQ(f.decoder->seek(0, true, nullptr), 0);
    EXPECT_TRUE(seeks().empty());
    EXPECT_EQ(f.decoder->pushed(), 0);

    f.movie->time = 1.0;
    f.decoder->seek(1100, true, nullptr);
    EXPECT_TRUE(seeks().empty());
    double position = -1;
    f.decoder->seek(1200, true, &position);
    EXPECT_EQ(seeks(), std::vector<int64_t>{1200});
    EXPECT_NEAR(position, 1.2 / 10, 1e-9);
    // The numbering starts again at the picture the seek reached.
    f.decoder->unpacker().fill();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{30, 31, 32}));
}

TEST(DecoderThreads, RestartZeroSeeksEveryPassMinusOneOnlyFollows)
{
    for (bool leave : {true, false}) {
        SCOPED_TRACE(leave ? "restart left at 0" : "restart -1");
        auto m = std::make_unique<fake_movie>();
        m->seek_moves_time = false;
        m->time = 5.0;
        decoder_fixture f(std::move(m));
        f.movie->state->seeks.clear();  // the one of the construction
        f.master.leave_restart = leave;
        for (int i = 0; i < 3; ++i) {
            f.decoder->pass();
            f.fetched();
        }
        EXPECT_EQ(f.movie->state->seeks.size(), leave ? 3u : 0u);
    }
}

TEST(DecoderThreads, SpeedZeroPausesAndDropsOnePicturePerIdlePass)
{
    decoder_fixture f;
    f.decoder->set_speed(0);
    EXPECT_TRUE(f.decoder->unpacker().is_paused());
    f.queue_pictures(5, 3);
    f.master.frame = 0.4;  // wants picture 1: none of these
    f.decoder->pass();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{6, 7}));
    f.decoder->pass();
    EXPECT_EQ(f.queued_numbers(), std::vector<int>{7});
    f.decoder->set_speed(0.25);
    EXPECT_FALSE(f.decoder->unpacker().is_paused());
    EXPECT_DOUBLE_EQ(f.decoder->get_speed(), 0.25);
}

// A stopped movie (a finished pass, a show loaded with its clip at speed 0)
// sought while its unpacker rests still shows the picture sought to.
TEST(DecoderThreads, AStoppedMovieSoughtShowsThePictureThere)
{
    decoder_fixture f;
    f.decoder->set_speed(0);
    f.decoder->run();
    f.master.frame = 0;
    ASSERT_TRUE(kro_test::wait_until(
        [&] {
            f.fetched();
            return !f.written().empty();
        },
        30));
    f.master.frame = 60;
    f.decoder->request_seek(60 * 40);
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            f.fetched();
            const std::vector<long> times = f.written();
            return !times.empty() && times.back() == 61;
        },
        30))
        << (f.written().empty() ? -1 : f.written().back());
    EXPECT_TRUE(f.decoder->unpacker().is_paused());
    f.decoder->stop();
    ASSERT_TRUE(kro_test::wait_until([&] { return f.decoder->thread_finished(); }, 30));
    f.decoder.release();  // now on the orphan list
    clear_orphaned_decoders();
}

TEST(DecoderThreads, SoundIsPushedAtFullSpeedOnly)
{
    decoder_fixture f(audio_movie(true));
    f.decoder->unpacker().fill();
    f.master.position_ms = 0;
    f.decoder->set_speed(0.5);
    f.decoder->pass();
    EXPECT_TRUE(f.decoder->pushes.empty());

    f.decoder->set_speed(1);
    f.decoder->pass();
    // Lead 3 frames (0.12 s) at 1000 samples a second: one block of 768.
    ASSERT_EQ(f.decoder->pushes.size(), 1u);
    EXPECT_EQ(f.decoder->pushes[0], 1536u);
    EXPECT_EQ(f.decoder->pushed(), 768);
}

TEST(DecoderThreads, SoundRunsOnBetweenTheFramesOfASlowLoop)
{
    auto m = audio_movie(true);
    m->rate = 48000;
    decoder_fixture f(std::move(m));
    t_unpacker &u = f.decoder->unpacker();
    u.fill();
    f.master.position_ms = 0;
    f.decoder->clock = 10;
    f.decoder->pass();
    const int64_t first = f.decoder->pushed();
    // The frame loop reports no new position for 150 ms: the sound goes on.
    f.decoder->clock = 10.15;
    f.fetched();
    f.decoder->pass();
    EXPECT_GE(f.decoder->pushed() - first, int64_t(0.15 * 48000) - 768);
    int64_t heard = 0;  // all of it to the mixer
    for (unsigned bytes : f.decoder->pushes)
        heard += bytes / 2;
    EXPECT_EQ(heard, f.decoder->pushed());
    // It runs on half a second at most.
    f.decoder->clock = 20;
    u.fill();
    f.fetched();
    f.decoder->pass();
    EXPECT_LE(f.decoder->pushed(), int64_t((0.12 + 0.5) * 48000) + 768);
}

TEST(DecoderThreads, SoundBlocksHoldWholeSampleFrames)
{
    auto m = audio_movie(true);
    m->chans = 5;
    m->rate = 48000;
    m->sound.assign(2000, 7);  // 200 frames of 5 channels
    decoder_fixture f(std::move(m));
    f.decoder->unpacker().fill();
    t_unpacker &u = f.decoder->unpacker();
    kro_criticalregion_guard guard(u.queue_lock);
    ASSERT_FALSE(u.audio_queue.empty());
    uint32_t total = 0;
    for (const t_unpacked_frame &block : u.audio_queue) {
        EXPECT_EQ(block.length % 10, 0u);
        EXPECT_LE(block.length, t_unpacker::audio_block_bytes);
        total += block.length;
    }
    EXPECT_GE(total, 48000u * 5);  // half a second
}

TEST(DecoderThreads, AChangedOutputChannelSignsOffOnce)
{
    decoder_fixture f;
    f.master.aux = 0;
    f.decoder->pass();
    f.decoder->pass();
    EXPECT_EQ(f.decoder->signoffs, 0);
    f.master.aux = 2;
    f.decoder->pass();
    f.decoder->pass();
    EXPECT_EQ(f.decoder->signoffs, 1);
}

TEST(DecoderThreads, SoundOnlyMoviesNumberTheirPicturesByTime)
{
    decoder_fixture f(audio_movie(false));
    f.movie->state->repositions.clear();  // those of the construction
    f.movie->state->skips.clear();
    EXPECT_EQ(f.ring_log->width, 1);
    EXPECT_EQ(f.ring_log->height, 1u);
    f.decoder->seek(2500, true, nullptr);
    f.decoder->unpacker().fill();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{50, 51, 52}));
    t_unpacker &u = f.decoder->unpacker();
    EXPECT_EQ(u.video_queue.front().length, 4u);
    EXPECT_EQ(f.movie->state->repositions, std::vector<int64_t>{0});
    EXPECT_EQ(f.movie->state->skips, std::vector<int64_t>{1500});
}

// A movie that ends before its stated length (two pictures of 250) says so
// once; one that ends where it says, not at all.
TEST(DecoderThreads, TheLastPictureRepeatsUntilThreeWait)
{
    log_capture capture;
    auto m = std::make_unique<fake_movie>();
    m->frames = 2;
    decoder_fixture f(std::move(m));
    t_unpacker &u = f.decoder->unpacker();
    u.fill();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(u.status.load(), kro_moviedecoder::end_of_data);
    u.clear_queue(u.video_queue);
    u.fill();
    EXPECT_EQ(f.queued_numbers(), (std::vector<int>{3, 4, 5}));
    for (const t_unpacked_frame &picture : u.video_queue)
        EXPECT_EQ(picture.data[0], 1);  // the last decoded frame
    EXPECT_EQ(capture.count("/movies/fake.mp4 ends at frame 2 of the 250 it states: its last picture is held"), 1u);

    auto whole = std::make_unique<fake_movie>();
    whole->frames = 2;
    whole->fps = 1;
    whole->seconds = 2;
    decoder_fixture g(std::move(whole));
    g.decoder->unpacker().fill();
    EXPECT_EQ(g.decoder->unpacker().status.load(), kro_moviedecoder::end_of_data);
    EXPECT_EQ(capture.count("it states"), 1u);
}

TEST(DecoderThreads, FailingPicturesAreRetriedEightTimesThenEndTheData)
{
    log_capture capture;
    auto m = std::make_unique<fake_movie>();
    m->failure = 3;
    decoder_fixture f(std::move(m));
    t_unpacker &u = f.decoder->unpacker();
    u.fill();
    EXPECT_EQ(f.movie->state->video_decodes, 3 * (1 + t_unpacker::video_retries));
    const int decodes = f.movie->state->video_decodes;
    (void)decodes;
    EXPECT_EQ(u.status.load(), kro_moviedecoder::end_of_data);
    u.clear_queue(u.video_queue);
    u.fill();
    kro_log_flush();
    EXPECT_EQ(capture.count("pictures fail to decode"), 1u);
}

TEST(DecoderThreads, AStoppedSpareIsGoneAfterTheNextHousekeeping)
{
    singleton_ref<kro_heapmanager> heap;
    const int before = t_decoder::alive();
    auto log = std::make_shared<fake_ring_log>();
    auto *spare = new recording_decoder(std::make_unique<fake_movie>(), false, false, std::make_unique<fake_ring>(log));
    spare->run();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(t_decoder::alive(), before + 1);
    spare->stop();
    // The thread ends within its 10 ms poll; housekeeping joins and deletes it.
    for (int i = 0; i < 200 && !spare->thread_finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clear_orphaned_decoders();
    EXPECT_EQ(t_decoder::alive(), before);
}

TEST(DecoderThreads, RunningDecoderDeliversPicturesToItsRing)
{
    decoder_fixture f;
    f.decoder->run();
    for (int frame = 0; frame < 5; ++frame) {
        f.master.frame = frame;
        for (int i = 0; i < 100 && f.written().size() < size_t(frame + 1); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.fetched();
        }
    }
    const std::vector<long> times = f.written();
    ASSERT_GE(times.size(), 5u);
    EXPECT_EQ(times[0], 1);
    EXPECT_EQ(times[4], 5);
    f.decoder->stop();
    for (int i = 0; i < 200 && !f.decoder->thread_finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(f.decoder->thread_finished());
    f.decoder.release();  // now on the orphan list
    clear_orphaned_decoders();
}

TEST(DecoderThreads, DamagedSoundFactsAreBoundedBeforeTheSoundIsQueued)
{
    struct sound_case {
        int rate, channels;
        uint32_t least, most;  // bytes queued by one fill
    };
    const sound_case cases[] = {
        {0, 0, 1000, 1000 + 2048},                          // at least 1000 Hz, one channel
        {1 << 30, 1000, 192000 * 8, 192000 * 8 + 2048},     // at most 192 kHz, eight channels
        {44100, 2, 88000, 88000 + 2048},
    };
    for (const sound_case &c : cases) {
        SCOPED_TRACE(c.rate);
        auto m = audio_movie(true);
        m->rate = c.rate;
        m->chans = c.channels;
        m->sound.assign(2048, 1);
        decoder_fixture f(std::move(m));
        t_unpacker &u = f.decoder->unpacker();
        u.fill();
        uint64_t queued = 0;
        {
            kro_criticalregion_guard guard(u.queue_lock);
            for (const t_unpacked_frame &block : u.audio_queue)
                queued += block.length;
        }
        EXPECT_GE(queued, c.least);
        EXPECT_LE(queued, c.most);
    }
}

// A ring whose write waits until the test lets it go, as a ring does while
// the GUI thread fetches nothing.
class blocking_ring : public fake_ring {
public:
    using fake_ring::fake_ring;
    std::promise<void> entered, go_on;
    bool write(const void *data, unsigned length, long time) override
    {
        entered.set_value();
        go_on.get_future().wait();
        return fake_ring::write(data, length, time);
    }
};

TEST(DecoderThreads, ChangingTheSpeedNeverWaitsForABlockedRing)
{
    singleton_ref<kro_heapmanager> heap;
    auto log = std::make_shared<fake_ring_log>();
    auto ring = std::make_unique<blocking_ring>(log);
    blocking_ring *blocked = ring.get();
    recording_decoder decoder(std::make_unique<fake_movie>(), false, false, std::move(ring));
    fake_master master;
    master.frame = 0;
    decoder.set_syncmaster(&master);
    decoder.unpacker().fill();
    std::thread pass([&] { decoder.pass(); });
    blocked->entered.get_future().wait();
    // The ring is in its write: the queue lock is free for the GUI thread.
    decoder.set_speed(0);
    EXPECT_TRUE(decoder.unpacker().is_paused());
    // 0 dropped, 1 out of the queue while it is written, 2 waits.
    EXPECT_EQ(decoder.unpacker().video_queue_size(), 1u);
    EXPECT_EQ(decoder.unpacker().writing.load(), 1);
    blocked->go_on.set_value();
    pass.join();
    EXPECT_EQ(log->times, std::vector<long>{1});
    EXPECT_EQ(decoder.unpacker().video_queue_size(), 1u);  // 1 went once the ring took it
    EXPECT_EQ(decoder.unpacker().writing.load(), 0);
}

// A loop that shows fewer than 4 in 5 of a movie's pictures makes its decoder
// skip; one that shows at least 19 in 20 again makes it decode every picture;
// in between it keeps what it does.
TEST(DecoderThreads, DecodersSkipWhileTheLoopShowsFewerPicturesThanTheMovieHas)
{
    struct pace {
        double loop_interval, frame_seconds;
        bool skipping, skips;
    };
    const pace paces[] = {
        {0.04, 0.04, false, false},  {0.04, 0.04, true, false},  {0.08, 0.04, false, true},
        {0.0455, 0.04, false, false}, {0.0455, 0.04, true, true}, {0.04, 0.02, false, true},
        {0.0, 0.04, true, false},    {0.04, 0.0, true, false},
    };
    for (const pace &p : paces)
        EXPECT_EQ(t_decoder::loop_shows_fewer(p.loop_interval, p.frame_seconds, p.skipping), p.skips)
            << p.loop_interval << " " << p.frame_seconds << " " << p.skipping;
}
