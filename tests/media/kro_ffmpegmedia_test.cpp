/*
 * Tests how kro_ffmpegmedia hands decoders to its users, using fake decoders and rings instead of
 * real files. fake_parts replaces the class's static factories for the length of a test and puts
 * them back at the end. Opening a movie leaves its probe as the first spare; users take spares,
 * and further decoders are opened by workers and collected by housekeeping or by repeated
 * assignment. Stopped decoders live on until clear_orphaned_decoders removes them. As this happens
 * on other threads, the helpers poll with a limit, and counts of living decoders are compared with
 * the number taken at the start of the test.
 */
#include "media/kro_ffmpegmedia.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "kro_decoder_fakes.h"
#include "kro_test_support.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_texturepool.h"

namespace {

// Decoder movies made of fake decoders and rings; every decoder made is
// described by the template movie.
struct fake_parts {
    singleton_ref<kro_config> cfg;  // one store for the whole test
    singleton_ref<kro_heapmanager> heap;  // and one block pool, as in the program
    // Copied before the constructor body replaces the factories, as member initialisers run first.
    kro_ffmpegmedia::decoder_parts saved = kro_ffmpegmedia::parts;
    fake_movie pattern;
    // Shared by every fake decoder made here, so a test can read the seeks without knowing which
    // decoder received them.
    std::shared_ptr<fake_movie_state> state = std::make_shared<fake_movie_state>();
    std::shared_ptr<fake_ring_log> ring_log = std::make_shared<fake_ring_log>();
    // Counts the files opened, the probe of open() included.
    int made = 0;
    fake_parts()
    {
        // The pattern is read when a decoder is opened, so a change to it affects only later ones.
        // Both factories capture this: declare fake_parts before the movies of a test, so that the
        // movies are destroyed first.
        kro_ffmpegmedia::parts.open_decoder = [this](const std::string &) {
            auto m = std::make_unique<fake_movie>();
            m->video = pattern.video;
            m->audio = pattern.audio;
            m->fps = pattern.fps;
            m->seconds = pattern.seconds;
            m->facts = pattern.facts;
            m->time = pattern.time;
            m->seek_moves_time = pattern.seek_moves_time;
            m->state = state;
            ++made;
            return std::unique_ptr<kro_moviedecoder>(std::move(m));
        };
        kro_ffmpegmedia::parts.make_ring = [this] { return std::make_unique<fake_ring>(ring_log); };
    }
    ~fake_parts()
    {
        // Stopped decoders are cleared while the factories and the shared state they were made
        // with are still in place.
        clear_orphaned_decoders(true);
        kro_ffmpegmedia::parts = saved;
        // Back to 0, so that the next test does not start with this one's preloading.
        cfg->set_int("/media/ffmpeg/", "preloaded_decoders", 0);
    }
};

// Writes to the store that fake_parts keeps open, so it is called after fake_parts is made.
void set_preloaded(int n)
{
    singleton_ref<kro_config> cfg;
    cfg->set_int("/media/ffmpeg/", "preloaded_decoders", n);
}

// Stopped decoders end within their poll.
bool all_stopped_and_cleared(int alive_before)
{
    // Clearing is repeated because a decoder can only go once its thread has ended. The limit is
    // 400 rounds of 5 ms, about two seconds.
    for (int i = 0; i < 400; ++i) {
        clear_orphaned_decoders();
        if (t_decoder::alive() == alive_before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Spares are opened by workers: the upkeep turns them into spares.
bool wait_for_spares(kro_ffmpegmedia &movie, size_t n)
{
    // Waiting for opening_count() too keeps a decoder still on its way from raising the number
    // after the check. With n = 0 this waits for a failing open to finish.
    for (int i = 0; i < 2000 && (movie.spare_count() != n || movie.opening_count() != 0); ++i) {
        movie.housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return movie.spare_count() == n && movie.opening_count() == 0;
}

// Assigns until the user has a decoder other than before (one is opened
// for it when no spare is left).
t_decoder *assign_new(kro_ffmpegmedia &movie, kro_media_user *user)
{
    // Null for a user without a decoder; then any decoder counts as new.
    t_decoder *before = movie.decoder_of(user);
    for (int i = 0; i < 2000; ++i) {
        // With no spare at hand the call leaves the user as it was, so it is repeated until the
        // opened decoder can be handed over.
        movie.assign_decoder(user);
        if (movie.decoder_of(user) && movie.decoder_of(user) != before)
            return movie.decoder_of(user);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

}  // namespace

TEST(FfmpegMedia, FormatOfMoviesAndOfSoundOnlyFiles)
{
    fake_parts parts;
    // At 40 ms a frame this is 250.5 frames, which must count as 251.
    parts.pattern.seconds = 10.02;
    parts.pattern.facts.pixel_format_name = "YUV420p";
    parts.pattern.facts.planar_yuv420 = true;
    {
        kro_ffmpegmedia movie;
        ASSERT_TRUE(movie.open("/movies/walk.mp4"));
        EXPECT_EQ(movie.frame_count, 251u);
        EXPECT_FLOAT_EQ(movie.frame_period, 40.0f);
        EXPECT_EQ(movie.pixel_format, "YUV420p");
        EXPECT_EQ(movie.conversion_shader_name(), "sys_yuv420bgra");
        EXPECT_EQ(movie.slow_motion_shader_name(), "sys_yuv420bgra_slomo");
        EXPECT_EQ(movie.spare_count(), 1u);  // the probe
        EXPECT_EQ(movie.kind(), 7);
        EXPECT_TRUE(movie.cache_folder.empty());
    }
    parts.pattern.video = false;
    parts.pattern.audio = true;
    // Clears the 4:2:0 facts, which would otherwise select the planar effect for the sound file
    // too.
    parts.pattern.facts = kro_codecfacts();
    {
        kro_ffmpegmedia sound;
        ASSERT_TRUE(sound.open("/movies/song.mp3"));
        EXPECT_EQ(sound.get_width(), 1);
        EXPECT_EQ(sound.get_height(), 1);
        // Without pictures a frame lasts 50 ms: 10.02 seconds are 200.4 frames, counted as 200.
        // With the 251 above this pins rounding to the nearest.
        EXPECT_EQ(sound.frame_count, 200u);
        EXPECT_FLOAT_EQ(sound.frame_period, 50.0f);
        EXPECT_FALSE(sound.is_yuv420());
        EXPECT_EQ(sound.conversion_shader_name(), "sys_FFMpegBGRA");
        EXPECT_EQ(sound.slow_motion_shader_name(), "sys_FFMpegBGRASlowMotion");
        fake_master user;
        unsigned texture = 0;
        sound.upload_frame(texture, &user, 1);
        texture = 3;
        // Even with a decoder attached, a file without pictures goes on giving the placeholder.
        EXPECT_EQ(sound.upload_frame(texture, &user, 1), texture_pool().placeholder_rgba());
        sound.release_user(&user);
    }
    // Now neither video nor sound, so open() must fail and say why.
    parts.pattern.audio = false;
    kro_ffmpegmedia nothing;
    EXPECT_FALSE(nothing.open("/movies/empty.mkv"));
    EXPECT_EQ(nothing.error_text, "cannot open video or audio codec");
}

TEST(FfmpegMedia, SpeedIsClampedAndSeeksGoToTheFramesTime)
{
    fake_parts parts;
    parts.pattern.time = 100;  // far from every seek target
    parts.pattern.seek_moves_time = false;
    kro_ffmpegmedia movie;
    ASSERT_TRUE(movie.open("/movies/walk.mp4"));
    fake_master user;
    unsigned texture = 0;
    // Attaches a decoder to the user; speed and seek act on that one.
    movie.upload_frame(texture, &user, 1);
    t_decoder *d = movie.decoder_of(&user);
    ASSERT_NE(d, nullptr);

    // Faster plays on, silent; backwards stands.
    double speed = 1.7;
    // The speed is passed by reference and comes back as the value really used: 1.7 stays, -0.3
    // becomes 0.
    movie.set_speed(&user, speed);
    EXPECT_EQ(speed, 1.7);
    EXPECT_EQ(d->get_speed(), 1.7);
    speed = -0.3;
    movie.set_speed(&user, speed);
    EXPECT_EQ(speed, 0.0);
    EXPECT_TRUE(d->unpacker().is_paused());

    // The decoder thread seeks; the position asked comes back at once.
    double position = 0;
    // Frame 100 at 40 ms lies at 4 seconds. The position comes back as a fraction of the 10 second
    // movie, 0.4, while the decoder is asked for milliseconds, 4000.
    movie.seek(&user, 100, position);
    EXPECT_NEAR(position, 4.0 / 10, 1e-6);
    // The speed of 0 paused the unpacker, so playing is resumed before the seek is waited for.
    speed = 1;
    movie.set_speed(&user, speed);
    // The decoder thread adds to the list, hence the lock. -1 stands for no seek yet.
    auto last_seek = [&] {
        std::lock_guard<std::mutex> guard(parts.state->lock);
        return parts.state->seeks.empty() ? int64_t(-1) : parts.state->seeks.back();
    };
    for (int i = 0; i < 1000 && last_seek() != 4000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(last_seek(), 4000);
}

TEST(FfmpegMedia, FirstUploadGivesThePlaceholderThenTheDecodersPictures)
{
    fake_parts parts;
    kro_ffmpegmedia movie;
    ASSERT_TRUE(movie.open("/movies/walk.mp4"));
    fake_master user;
    // A user the movie has not met has no decoder and so no frame.
    EXPECT_FALSE(movie.frame_ready(&user, 0));
    unsigned texture = 0;
    EXPECT_EQ(movie.upload_frame(texture, &user, 1), texture_pool().placeholder_rgb());
    ASSERT_NE(movie.decoder_of(&user), nullptr);
    EXPECT_EQ(movie.spare_count(), 0u);  // it took the probe
    EXPECT_FALSE(movie.frame_ready(&user, 0));
    // Drawn frame after drawn frame, as the GUI thread does.
    for (int i = 0; i < 200 && !movie.frame_ready(&user, 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        texture = 0;
        movie.upload_frame(texture, &user, 1);
    }
    EXPECT_TRUE(movie.frame_ready(&user, 0));
    movie.release_user(&user);
    EXPECT_EQ(movie.decoder_of(&user), nullptr);
}

TEST(FfmpegMedia, SparesFollowPreloadedDecoders)
{
    fake_parts parts;
    const int alive = t_decoder::alive();
    set_preloaded(2);
    {
        kro_ffmpegmedia movie;
        ASSERT_TRUE(movie.open("/movies/walk.mp4"));
        EXPECT_EQ(movie.spare_count(), 1u);
        // Opening gave one spare, the probe; this starts the second that the setting asks for.
        movie.prepare_decoders();
        EXPECT_TRUE(wait_for_spares(movie, 2));
        fake_master a, b;
        movie.assign_decoder(&a);
        movie.assign_decoder(&b);
        EXPECT_EQ(movie.spare_count(), 0u);
        // The probe and the one preloaded decoder.
        EXPECT_EQ(parts.made, 2);  // no file opened for the users
        movie.remove_decoder(&a);
        movie.remove_decoder(&b);
        // A removed decoder is stopped, not put back among the spares.
        EXPECT_EQ(movie.spare_count(), 0u);
        EXPECT_TRUE(all_stopped_and_cleared(alive));
        movie.prepare_decoders();
        EXPECT_EQ(movie.spare_count(), 0u);  // on their way
        EXPECT_TRUE(wait_for_spares(movie, 2));
    }
    // The movie went with two spares nobody had taken; they must end as well.
    EXPECT_TRUE(all_stopped_and_cleared(alive));

    set_preloaded(0);
    kro_ffmpegmedia movie;
    ASSERT_TRUE(movie.open("/movies/walk.mp4"));
    fake_master a;
    movie.assign_decoder(&a);  // the probe
    movie.prepare_decoders();
    // With nothing to preload, the probe that was taken is not replaced.
    EXPECT_EQ(movie.spare_count(), 0u);
    movie.remove_decoder(&a);
    // The movie is still open here, so this also shows that it keeps no decoder of its own.
    EXPECT_TRUE(all_stopped_and_cleared(alive));
}

TEST(FfmpegMedia, ANewDecoderForAUserStopsItsOldOneAndTheEndStopsAll)
{
    fake_parts parts;
    const int alive = t_decoder::alive();
    {
        kro_ffmpegmedia movie;
        ASSERT_TRUE(movie.open("/movies/walk.mp4"));
        fake_master user, other;
        movie.assign_decoder(&user);
        t_decoder *first = movie.decoder_of(&user);
        ASSERT_NE(first, nullptr);
        // No spare left: the user keeps its decoder until one is opened.
        movie.assign_decoder(&user);
        EXPECT_EQ(movie.decoder_of(&user), first);
        EXPECT_NE(assign_new(movie, &user), nullptr);
        // The old decoder is stopped but not yet deleted, so its pointer can still be used until
        // the next clearing.
        EXPECT_TRUE(first->is_stopped());
        EXPECT_NE(assign_new(movie, &other), nullptr);  // still attached when the movie goes
        // The stopped one and the current ones of both users; one more would mean a needless open.
        EXPECT_EQ(t_decoder::alive(), alive + 3);
    }
    EXPECT_TRUE(all_stopped_and_cleared(alive));
}

TEST(FfmpegMedia, AUserWithoutDecoderGetsNoEntryAndIsServedLater)
{
    fake_parts parts;
    kro_ffmpegmedia movie;
    ASSERT_TRUE(movie.open("/movies/walk.mp4"));
    fake_master first, user;
    movie.assign_decoder(&first);  // takes the probe
    // Kept so that opening can be made to work again within the test.
    auto working = kro_ffmpegmedia::parts.open_decoder;
    kro_ffmpegmedia::parts.open_decoder = [](const std::string &) -> std::unique_ptr<kro_moviedecoder> {
        // Not a std::exception, so the worker has to cope with a thrown string as well.
        throw "cannot open";
    };
    unsigned texture = 0;
    movie.upload_frame(texture, &user, 1);
    EXPECT_EQ(movie.decoder_of(&user), nullptr);
    // Zero spares are there from the start; what is waited for is opening_count() falling to 0.
    EXPECT_TRUE(wait_for_spares(movie, 0));  // the failed open is done
    movie.upload_frame(texture, &user, 1);
    EXPECT_EQ(movie.decoder_of(&user), nullptr);
    kro_log_flush();
    kro_ffmpegmedia::parts.open_decoder = working;
    // The failure must not bar the user: further uploads start a new open and in time find its
    // decoder.
    for (int i = 0; i < 2000 && !movie.decoder_of(&user); ++i) {
        movie.upload_frame(texture, &user, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(movie.decoder_of(&user), nullptr);
}
