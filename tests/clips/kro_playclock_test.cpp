#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clips/kro_clip.h"
#include "widgets/kro_route.h"
#include "core/kro_framestate.h"
#include "kro_media_test_support.h"
#include "kro_widget_fixture.h"
#include "kro_test_support.h"
#include "core/kro_config.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_memcachefile.h"
#include "media/kro_queueingcacheloader.h"
#include <algorithm>

namespace {

// A chunk file of the medium's frames from first on, each frame's blocks
// filled with the chunk's first frame number.
void write_test_chunk(kro_test_medium &medium, long first)
{
    kro_chunk_writer writer;
    ASSERT_TRUE(writer.open(chunk_file_path(medium.cache_folder, first), chunk_header_for(medium, first)));
    const std::vector<uint8_t> blocks(medium.dxt_frame_bytes, uint8_t(first));
    for (long f = first; f < std::min<long>(first + 50, long(medium.frame_count)); ++f)
        ASSERT_TRUE(writer.write_frame(blocks.data(), unsigned(blocks.size())));
    ASSERT_TRUE(writer.commit());
}

// A clip on a movie of 100 frames at 25 frames per second (4000 ms), driven
// frame by frame on its own show clock.
class PlayClock : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        show_clock_ms = 1000;
        frame_counter = 0;
        ASSERT_TRUE(movie.set_format(64, 48, 100, 40.0f, false, false));
        clip.reset(new kro_clip);
        clip->set_media(&movie);
        run(0);  // the first frame renders the picture; no time passes before it
    }
    void TearDown() override
    {
        clip.reset();
        widget_test::TearDown();
        show_clock_ms = 0;
        frame_counter = 0;
    }
    // One frame, ms after the previous one.
    void run(int ms, int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            show_clock_ms += ms;
            ++frame_counter;
            clip->render_effects();
        }
    }
    double position() { return clip->position_slider.get_value(); }

    kro_test_medium movie{kro_kind_quicktime};
    std::unique_ptr<kro_clip> clip;
};

TEST_F(PlayClock, NewClipLoopsForwardAtNormalSpeed)
{
    EXPECT_FLOAT_EQ(clip->keyin_slider.get_value(), 0);
    EXPECT_FLOAT_EQ(clip->keyout_slider.get_value(), 1);
    EXPECT_DOUBLE_EQ(clip->speed_factor(), double(0.6f) * 10 - 5);
    EXPECT_FLOAT_EQ(clip->mode_slider.get_value(), 1.0f / 6);  // snapped on the first step
    EXPECT_EQ(clip->play_mode_name(), "loop");
    run(1000);
    EXPECT_NEAR(position(), 0.25, 1e-4);
    EXPECT_NEAR(clip->get_current_frame(), 25, 0.01);
}

TEST_F(PlayClock, SpeedHalfStandsStillAndStopsTheTime)
{
    clip->speed_slider.set_value(0.5f);
    clip->position_slider.set_value(0.4f);
    run(40);
    const double progress = clip->progress_as_ms;
    run(500, 4);
    EXPECT_NEAR(position(), 0.4, 1e-6);
    EXPECT_DOUBLE_EQ(clip->progress_as_ms, progress);
    EXPECT_DOUBLE_EQ(clip->duration_ms(), 100 * 40.0);
}

TEST_F(PlayClock, ModeOneIsStopAtTheStart)
{
    clip->mode_slider.set_value(1.0f);
    EXPECT_EQ(clip->play_mode_name(), "stop");
    clip->position_slider.set_value(0.7f);
    run(40);
    EXPECT_DOUBLE_EQ(position(), 0);
    EXPECT_FLOAT_EQ(clip->mode_slider.get_value(), 1.0f);
}

TEST_F(PlayClock, PlayModesAreChosenByName)
{
    const struct {
        const char *name;
        float mode;
    } cases[] = {{"jitter", 4.0f / 6}, {"bounce", 3.0f / 6}, {"stop", 0}, {"oneshot", 2.0f / 6}, {"no such", 2.0f / 6}};
    for (const auto &c : cases) {
        clip->set_play_mode(c.name);
        EXPECT_FLOAT_EQ(clip->mode_slider.get_value(), c.mode) << c.name;
    }
    clip->set_play_mode("jitter");
    EXPECT_EQ(clip->play_mode_name(), "jitter");
    EXPECT_EQ(clip->mode_slider.get_tooltip(), "Mode:jitter");
    clip->suspend_playback(true);
    EXPECT_EQ(clip->play_mode_name(), "stop");
    clip->suspend_playback(false);
    EXPECT_EQ(clip->play_mode_name(), "jitter");
}

TEST_F(PlayClock, JitterAndRandomDrawFromTheInjectedSource)
{
    int drawn = 2147483647;
    clip->random_source = [&drawn] { return drawn; };
    clip->set_play_mode("jitter");
    run(0);  // leaving "loop" restores the speed saved before it
    clip->speed_slider.set_value(0.5f);
    clip->position_slider.set_value(0.5f);
    run(40);
    EXPECT_NEAR(position(), 0.5 + 5.0 / 100, 1e-5);  // five frames ahead at most
    drawn = 0;
    clip->position_slider.set_value(0.5f);
    run(40);
    EXPECT_NEAR(position(), 0.5 - 5.0 / 100, 1e-5);

    clip->keyin_slider.set_value(0.2f);
    clip->keyout_slider.set_value(0.6f);
    clip->set_play_mode("random");
    drawn = 2147483647 / 2;
    run(40);
    EXPECT_NEAR(position(), 0.4, 1e-5);
}

TEST_F(PlayClock, OneshotParksAtTheOutPointAndKeepsItsFactor)
{
    clip->set_play_mode("oneshot");
    run(0);
    clip->set_speed_factor(2.0);
    run(1000, 3);  // 6000 ms of play time: past the end
    EXPECT_NEAR(position(), 1 - 0.001 / 100, 1e-6);
    EXPECT_FLOAT_EQ(clip->speed_slider.get_value(), 0.5f);
    EXPECT_NEAR(clip->last_speed_factor, 2.0, 1e-5);
    run(1000);
    EXPECT_NEAR(position(), 1 - 0.001 / 100, 1e-6);

    // Backward it parks at the in point.
    clip->set_speed_factor(-1.0);
    clip->keyin_slider.set_value(0.3f);
    run(1000, 3);
    EXPECT_NEAR(position(), 0.3, 1e-6);
    EXPECT_NEAR(clip->last_speed_factor, -1.0, 1e-5);
}

TEST_F(PlayClock, LoopWrapHandsTheRestartPointOutOnce)
{
    clip->keyin_slider.set_value(0.25f);
    clip->position_slider.set_value(0.9f);
    run(500);  // 0.125 of the movie: past the out point, back near the in point
    EXPECT_NEAR(position(), 0.275, 1e-4);
    EXPECT_TRUE(clip->restart_pending());
    double at = 0, restart = 0, frame = 0;
    clip->sync_position(&at, &restart, &frame);
    EXPECT_NEAR(restart, 0.25 * 100 * 40, 1e-3);
    EXPECT_NEAR(at, position() * 100 * 40, 1e-2);
    EXPECT_FLOAT_EQ(float(frame), clip->get_current_frame());
    clip->sync_position(&at, &restart, &frame);
    EXPECT_EQ(restart, -1);
    run(40);  // a step without a wrap raises nothing
    EXPECT_FALSE(clip->restart_pending());
}

// Effects read the play position (a plug-in's time) without taking the
// restart the decoders wait for.
TEST_F(PlayClock, EffectsSeeThePlayPositionAndLeaveTheRestart)
{
    clip->keyin_slider.set_value(0.25f);
    clip->position_slider.set_value(0.9f);
    run(500);
    ASSERT_TRUE(clip->restart_pending());
    EXPECT_NEAR(clip->effect_user().play_position_ms, position() * 100 * 40, 1e-2);
    EXPECT_TRUE(clip->restart_pending());
}

TEST_F(PlayClock, PointsAreKeptInOrder)
{
    clip->keyout_slider.set_value(0.5f);
    clip->keyin_slider.set_value(0.8f);
    run(40);
    EXPECT_FLOAT_EQ(clip->keyin_slider.get_value(), 0.5f);
    EXPECT_FLOAT_EQ(clip->keyout_slider.get_value(), 0.5f);
}

TEST_F(PlayClock, BackwardPlayWrapsExceptOnDecoderMovies)
{
    clip->set_speed_factor(-1.0);
    clip->position_slider.set_value(0.1f);
    run(1000);  // 0.25 back: wraps to 0.85
    EXPECT_NEAR(position(), 0.85, 1e-4);

    kro_test_medium decoder_movie(kro_kind_ffmpeg);
    ASSERT_TRUE(decoder_movie.set_format(64, 48, 100, 40.0f, false, false));
    clip->set_media(&decoder_movie);
    clip->set_speed_factor(-1.0);
    clip->position_slider.set_value(0.5f);
    run(1000, 3);
    EXPECT_NEAR(position(), 0.5, 1e-6);
    clip->set_media(nullptr);
}

TEST_F(PlayClock, ARoutedSeekSliderLeadsThePosition)
{
    kro_slider source;
    source.add_route_to(kro_wptr<kro_widget>(&clip->seek_slider));
    ASSERT_EQ(clip->seek_slider.incoming_route_count(), 1u);
    clip->set_speed_factor(3.0);
    clip->seek_slider.set_value(0.3f);
    run(1000, 2);
    EXPECT_NEAR(position(), 0.3, 1e-6);
}

TEST_F(PlayClock, MediumWithoutFramesOrFrameTimeStands)
{
    kro_test_medium empty;  // no format: 0 frames, 0 ms per frame
    clip->set_media(&empty);
    run(1000, 2);
    EXPECT_DOUBLE_EQ(position(), 0);
    std::vector<long> chunks;
    EXPECT_FALSE(clip->chunks_needed(chunks, 4));
    EXPECT_TRUE(chunks.empty());
    double at = 1, restart = 1, frame = 7;
    clip->sync_position(&at, &restart, &frame);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(restart, -1);
    clip->set_media(nullptr);
}

TEST_F(PlayClock, TimeVariablesReachTheClipsConditions)
{
    probe_widget target;
    clip->publish_time_variables("position_as_ms > 2000", kro_wptr<kro_widget>(&target), 7);
    run(1000);
    clip->update();
    EXPECT_TRUE(target.commands.empty());
    EXPECT_NEAR(clip->position_as_ms, 0.25 * 99 * 40, 1e-2);
    EXPECT_DOUBLE_EQ(clip->one_frame_in_ms, 40);
    run(1500);
    clip->update();
    ASSERT_EQ(target.commands.size(), 1u);
    EXPECT_EQ(target.commands[0][0], 7);

    // Half the speed: play time runs half as fast, so the variables double.
    clip->set_speed_factor(0.5);
    run(0);
    EXPECT_NEAR(clip->end_as_ms, 99 * 40 / 0.5, 1);
}

TEST_F(PlayClock, TimecodeShowsTheFrameWithinItsSecond)
{
    EXPECT_EQ(kro_clip::timecode_text(30, 40.0), "00:00:01:05");
    EXPECT_EQ(kro_clip::timecode_text(90000 + 3, 40.0), "01:00:00:03");
    EXPECT_EQ(kro_clip::timecode_text(5, 2000.0), "00:00:10:00");  // below one frame a second
    EXPECT_EQ(kro_clip::timecode_text(5, 0.0), "");
}

TEST_F(PlayClock, ChunksNeededFollowThePlayDirectionInsideTheLoop)
{
    kro_test_medium longer;
    ASSERT_TRUE(longer.set_format(64, 48, 200, 40.0f, false, false));
    clip->set_media(&longer);
    std::vector<long> chunks;
    ASSERT_TRUE(clip->chunks_needed(chunks, 10));
    // Frames 0, 25, ... 225 ahead, wrapped into the loop of frames 0 to 199.
    EXPECT_EQ(chunks, (std::vector<long>{0, 0, 50, 50, 100, 100, 150, 150, 0, 0}));

    // Playing on from frame 120: ahead of it, past the loop's end to its start.
    chunks.clear();
    clip->position_slider.set_value(0.6f);
    clip->seek();
    ASSERT_TRUE(clip->chunks_needed(chunks, 10));
    EXPECT_EQ(chunks, (std::vector<long>{100, 100, 150, 150, 0, 0, 50, 50, 100, 100}));

    chunks.clear();
    clip->speed_slider.set_value(0.5f);
    clip->position_slider.set_value(0.6f);
    clip->seek();
    ASSERT_TRUE(clip->chunks_needed(chunks, 10));
    EXPECT_EQ(chunks, std::vector<long>{100});  // standing: the current chunk only

    chunks.clear();
    clip->set_speed_factor(1.0);
    clip->keyout_slider.set_value(0);
    clip->keyin_slider.set_value(0);
    run(40);
    ASSERT_TRUE(clip->chunks_needed(chunks, 10));
    EXPECT_EQ(chunks.size(), 1u);

    // A frame time too short to count in frames per second: one chunk a second.
    chunks.clear();
    clip->keyin_slider.set_value(0);
    clip->keyout_slider.set_value(1);
    longer.frame_period = 1e-30f;
    clip->position_slider.set_value(0);
    clip->seek();
    ASSERT_TRUE(clip->chunks_needed(chunks, 3));
    EXPECT_EQ(chunks, (std::vector<long>{0, 50, 100}));

    chunks.clear();
    kro_test_medium picture(kro_kind_picture);
    ASSERT_TRUE(picture.set_format(64, 48, 1, 40.0f, false, false));
    clip->set_media(&picture);
    EXPECT_FALSE(clip->chunks_needed(chunks, 10));  // not played from chunks
    clip->set_media(nullptr);
}

TEST_F(PlayClock, DecoderThreadReadsWhileTheClockRuns)
{
    std::atomic<bool> stop{false};
    std::atomic<int> restarts{0};
    std::thread decoder([&] {
        while (!stop) {
            double at, restart, frame = 0;
            clip->sync_position(&at, &restart, &frame);
            if (restart >= 0)
                ++restarts;
            std::vector<long> chunks;
            clip->chunks_needed(chunks, 2);
        }
    });
    clip->set_speed_factor(5.0);
    for (int i = 0; i < 400; ++i)
        run(100);  // an eighth of the movie a frame: 50 wraps
    // The last wrap stays pending until the decoder takes it.
    for (int i = 0; i < 1000 && restarts.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    decoder.join();
    EXPECT_GT(restarts.load(), 0);
    EXPECT_LE(restarts.load(), 50);  // never one wrap twice
}

}  // namespace

// The chunk loader reads the chunks an attached clip plays next, once.
TEST_F(PlayClock, TheLoaderReadsTheChunksAheadOfAnAttachedClipOnce)
{
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir root;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", root.path() + "/");
    kro_test_medium cached;
    cached.set_source_file(root.path() + "/clip.mov");
    ASSERT_TRUE(cached.set_format(8, 4, 120, 40.0f, false, false));
    for (long first : {0L, 50L, 100L})
        write_test_chunk(cached, first);
    EXPECT_EQ(kro_queueingcacheloader::load_ahead(&cached), 0);  // no clip attached
    clip->set_media(&cached);
    EXPECT_GT(kro_queueingcacheloader::load_ahead(&cached), 0);
    EXPECT_TRUE(cached.frame(0)->is_packed());
    EXPECT_EQ(kro_queueingcacheloader::load_ahead(&cached), 0);  // already in memory

    kro_test_medium picture(kro_kind_picture);
    ASSERT_TRUE(picture.set_format(8, 4, 120, 40.0f, false, false));
    clip->set_media(&picture);
    EXPECT_EQ(kro_queueingcacheloader::load_ahead(&picture), 0);
    clip->set_media(nullptr);
    delete_chunks_of(&cached);
}

// A chunk that comes half a second late holds nothing up: the clock plays
// on over the frames that are not there, and once the chunk is read the
// frame due then is in memory; the ones that went by are not waited for.
TEST_F(PlayClock, AChunkHalfASecondLateLeavesTheClipPlayingOn)
{
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir root;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", root.path() + "/");
    kro_test_medium cached;
    cached.set_source_file(root.path() + "/late.mov");
    ASSERT_TRUE(cached.set_format(8, 4, 120, 40.0f, false, false));
    write_test_chunk(cached, 0);
    clip->set_media(&cached);
    kro_queueingcacheloader::load_ahead(&cached);
    run(40, 50);  // to frame 50, where the missing chunk starts
    const double at_the_gap = clip->get_current_frame();
    EXPECT_NEAR(at_the_gap, 50, 0.5);
    EXPECT_TRUE(cached.frame(50)->is_empty());
    run(40, 12);  // half a second without the chunk
    EXPECT_NEAR(clip->get_current_frame() - at_the_gap, 12, 0.5);
    write_test_chunk(cached, 50);
    EXPECT_GT(kro_queueingcacheloader::load_ahead(&cached), 0);
    EXPECT_TRUE(cached.frame(long(clip->get_current_frame()))->is_packed());
    run(40);
    EXPECT_NEAR(clip->get_current_frame() - at_the_gap, 13, 0.5);
    clip->set_media(nullptr);
    delete_chunks_of(&cached);
}
