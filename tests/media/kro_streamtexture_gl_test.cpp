/*
 * Runs streaming textures against a real GL context, with each frame written as bytes, uploaded
 * and read back for comparison. A plain stream has one texture, filled first through a staging
 * copy and then through pixel buffers if sync objects are allowed. The ring variant keeps several
 * textures, each under its frame time, and answers requests by time once it is asked with a span
 * above zero. Setup comes before any write, and upload or texture_at takes the written frame over;
 * in a ring nobody asks, the producer is held up.
 */
#include "media/kro_streamtexture.h"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "kro_decoder_fakes.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_ffmpegmedia.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_ringstreamtexture.h"
#include "media/kro_texturepool.h"

namespace {

// Starts each test with a current context, existing placeholders and the default unpack alignment,
// so that texture names can be compared and changes of GL state noticed.
class GlStreamTexture : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl.make_current();
        texture_pool().create_placeholders();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    void TearDown() override
    {
        singleton_ref<kro_config> cfg;
        // Some tests switch the sync objects off; this puts them back on even if such a test
        // stopped early.
        cfg->set_bool("/media/streamtexture/", "use_sync_objects", true);
        // Deleting textures needs the context, which as a member is still alive here but would not
        // be after the fixture's end.
        texture_pool().purge_free_textures();
    }
    // The texture's bytes in the stream's own layout.
    static std::vector<uint8_t> read_back(unsigned texture, int width, int rows, int channels)
    {
        std::vector<uint8_t> bytes(size_t(width) * size_t(rows) * size_t(channels));
        GLint alignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        // With the default of 4, GL would pad rows of 15 bytes to 16 and write past the 45 bytes
        // of a 5 x 3 picture. The old value is put back below so that the helper leaves no trace
        // in the state.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, channels == 4 ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        return bytes;
    }
    // The step of 7 makes neighbouring bytes differ, and two seeds differ in every byte, so a
    // shifted row or a stale frame cannot pass as the right one.
    static std::vector<uint8_t> pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 7 + seed);
        return bytes;
    }
    kro_test::gl_context gl;
    singleton_ref<kro_config> store;  // one store for the whole test
    singleton_ref<kro_heapmanager> heap;
};

}  // namespace

TEST_F(GlStreamTexture, WithoutSizeNothingIsUploaded)
{
    kro_streamtexture stream;
    stream.setup(0, 480, true, false);
    // No size means no texture at all, not even the placeholder that a stream with a size shows
    // before its first frame.
    EXPECT_EQ(stream.upload(), 0u);
    kro_streamtexture never;
    EXPECT_EQ(never.upload(), 0u);
}

TEST_F(GlStreamTexture, PlaceholderThenStagingThenBuffersWithAFence)
{
    kro_streamtexture stream;
    stream.setup(6, 4, true, false);
    ASSERT_TRUE(stream.uses_sync_objects());
    EXPECT_EQ(stream.upload(), texture_pool().placeholder_rgb());

    const std::vector<uint8_t> first = pattern(6 * 4 * 4, 1);
    // 97 bytes for a frame of 96. The refused write leaves no mark: the count at the end is 5, one
    // first frame and four from the loop.
    EXPECT_FALSE(stream.write(first.data(), 6 * 4 * 4 + 1, 0));  // longer than a frame
    // A size of 0 stands for the whole frame, as the comparison after the upload shows.
    ASSERT_TRUE(stream.write(first.data(), 0, 0));
    EXPECT_TRUE(stream.in_staging_mode());
    const unsigned texture = stream.upload();
    EXPECT_EQ(texture, stream.texture());
    EXPECT_EQ(read_back(texture, 6, 4, 4), first);
    // The first upload made the texture from the staging copy; from here on the frames take the
    // other path into the same texture.
    EXPECT_FALSE(stream.in_staging_mode());

    for (uint8_t seed = 2; seed < 6; ++seed) {
        const std::vector<uint8_t> next = pattern(6 * 4 * 4, seed);
        ASSERT_TRUE(stream.write(next.data(), 0, 0));
        EXPECT_EQ(stream.upload(), texture);
        EXPECT_EQ(read_back(texture, 6, 4, 4), next) << int(seed);
    }
    EXPECT_EQ(stream.frames_written(), 5);
}

TEST_F(GlStreamTexture, ForcedNoFencePathStaysInStaging)
{
    singleton_ref<kro_config> cfg;
    // Written before the stream is set up, so that the setup already finds it off.
    cfg->set_bool("/media/streamtexture/", "use_sync_objects", false);
    kro_streamtexture stream;
    stream.setup(6, 4, true, false);
    EXPECT_FALSE(stream.uses_sync_objects());
    for (uint8_t seed = 1; seed < 4; ++seed) {
        const std::vector<uint8_t> frame = pattern(6 * 4 * 4, seed);
        ASSERT_TRUE(stream.write(frame.data(), 0, 0));
        EXPECT_EQ(read_back(stream.upload(), 6, 4, 4), frame);
        EXPECT_TRUE(stream.in_staging_mode());
    }
}

TEST_F(GlStreamTexture, ThreeChannelsAtAnOddWidthInBothModes)
{
    for (bool fences : {true, false}) {
        SCOPED_TRACE(fences ? "pixel buffers" : "staging");
        singleton_ref<kro_config> cfg;
        cfg->set_bool("/media/streamtexture/", "use_sync_objects", fences);
        kro_streamtexture stream;
        // Rows of 5 * 3 = 15 bytes are no multiple of four, so an upload with the default
        // alignment would read them shifted.
        stream.setup(5, 3, false, false);
        EXPECT_EQ(stream.frame_size(), 5u * 3 * 3);
        for (uint8_t seed = 1; seed < 4; ++seed) {
            const std::vector<uint8_t> frame = pattern(5 * 3 * 3, seed);
            ASSERT_TRUE(stream.write(frame.data(), 0, 0));
            EXPECT_EQ(read_back(stream.upload(), 5, 3, 3), frame);
        }
        // After several frames a stream with fences has left staging, and one without stays there.
        EXPECT_EQ(stream.in_staging_mode(), !fences);
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);  // restored
    }
}

TEST_F(GlStreamTexture, PackedYuvStreamsHaveBlockRows)
{
    kro_streamtexture stream;
    stream.setup(64, 480, true, true);
    // The last argument of setup replaces the 480 picture rows by 186 stored ones: 64 * 186 * 4 =
    // 47616 bytes, where plain BGRA would take 122880.
    EXPECT_EQ(stream.stream_rows(), 186u);
    EXPECT_EQ(stream.frame_size(), 64u * 186 * 4);
}

TEST_F(GlStreamTexture, RingKeepsItsSpanAndAnswersByTime)
{
    kro_ringstreamtexture ring;
    ring.setup(4, 2, true, false);
    const unsigned placeholder = texture_pool().placeholder_rgb();
    // The first call with a span starts the ring, although there is nothing to show yet.
    EXPECT_EQ(ring.texture_at(0, 2), placeholder);
    std::vector<unsigned> textures;
    for (long t = 0; t < 10; ++t) {
        // The clock moves 40 ms with each frame, so that every request belongs to a new draw.
        show_clock_ms = int(t * 40);
        const std::vector<uint8_t> frame = pattern(4 * 2 * 4, uint8_t(t));
        ASSERT_TRUE(ring.write(frame.data(), 0, t));
        // Taken before the request because one call both drops and adds. At t = 4 the ring holds 0
        // to 3, lets 0 go and takes in 4, so the count is 4 before and after.
        const size_t before = ring.entry_count();
        const unsigned texture = ring.texture_at(t, 2);
        // Each call lets the oldest go (3 left) and adds the new frame.
        if (t >= 4) {
            EXPECT_EQ(before, 4u) << t;
            EXPECT_EQ(ring.entry_count(), 4u) << t;
        }
        EXPECT_EQ(read_back(texture, 4, 2, 4), frame) << t;
        textures.push_back(texture);
    }
    // A time the ring does not hold: the texture returned last.
    EXPECT_EQ(ring.texture_at(99, 2), textures.back());
    // Frame 8 is still among the last four (6 to 9), so its own texture comes back even after the
    // failed request for 99.
    EXPECT_EQ(ring.texture_at(8, 2), textures[8]);
}

// A decoder's first frame may carry a later time than the one a preview
// asks for (and asks for again at every paint): before anything was shown
// the earliest frame kept answers, not the black placeholder.
TEST_F(GlStreamTexture, RingAskedBeforeItsFirstFrameShowsThatFrame)
{
    kro_ringstreamtexture ring;
    ring.setup(4, 2, true, false);
    EXPECT_EQ(ring.texture_at(0, 1), texture_pool().placeholder_rgb());
    const std::vector<uint8_t> first = pattern(4 * 2 * 4, 5);
    // The frame is filed under time 1 while the requests ask for 0.
    ASSERT_TRUE(ring.write(first.data(), 0, 1));
    const unsigned shown = ring.texture_at(0, 1);
    ASSERT_NE(shown, texture_pool().placeholder_rgb());
    EXPECT_EQ(read_back(shown, 4, 2, 4), first);
    EXPECT_EQ(ring.texture_at(0, 1), shown);
}

// A decoder's first frame may be written while nothing has asked with a
// span yet (a stopped one writes no other): the first ask with one turns
// the stream into a ring whose first frame it is, not the black placeholder.
TEST_F(GlStreamTexture, AFrameWrittenBeforeTheRingBeganIsItsFirst)
{
    kro_ringstreamtexture ring;
    ring.setup(4, 2, true, false);
    // A span of 0 leaves the ring unstarted, so the write below goes to the plain stream.
    EXPECT_EQ(ring.texture_at(0, 0), texture_pool().placeholder_rgb());
    // The placeholder does not count as a frame given.
    EXPECT_FALSE(ring.gave_frame());
    const std::vector<uint8_t> first = pattern(4 * 2 * 4, 9);
    ASSERT_TRUE(ring.write(first.data(), 0, 1));
    const unsigned shown = ring.texture_at(0, 1);
    ASSERT_NE(shown, texture_pool().placeholder_rgb());
    EXPECT_TRUE(ring.gave_frame());
    EXPECT_EQ(read_back(shown, 4, 2, 4), first);
    EXPECT_EQ(read_back(ring.texture_at(0, 1), 4, 2, 4), first);
    // The ring's own frames follow.
    const std::vector<uint8_t> second = pattern(4 * 2 * 4, 40);
    ASSERT_TRUE(ring.write(second.data(), 0, 2));
    EXPECT_EQ(read_back(ring.texture_at(2, 1), 4, 2, 4), second);
    EXPECT_EQ(ring.entry_count(), 2u);
    // The first frame answers to its own time, 1, although it was first shown for a request of 0.
    EXPECT_EQ(read_back(ring.texture_at(1, 1), 4, 2, 4), first);
}

// A player moving step movie frames per draw asks for trunc(frame); its
// decoder wrote the picture after the frame it saw at the draw before.
TEST_F(GlStreamTexture, RingFollowsAPlayerMovingSeveralFramesPerDraw)
{
    for (double step : {1.2, 2.0, 2.4, 4.0}) {
        SCOPED_TRACE(step);
        kro_ringstreamtexture ring;
        ring.setup(4, 2, true, false);
        int last_shown = -1;
        for (int draw = 0; draw < 40; ++draw) {
            show_clock_ms = draw * 40;
            const double seen = draw * step;
            // With a step of 2.4 the second draw sees 2.4, so the decoder writes 3, while the
            // player then asks for trunc(4.8) = 4. The time asked for is often not in the ring,
            // and the answer must be the latest frame that is not beyond it.
            const long written = long(std::floor(seen + 1));
            // Every byte carries the frame's time, so one byte read back tells which frame was
            // shown. The largest, 39 * 4 + 1 = 157, still fits.
            const std::vector<uint8_t> frame(4 * 2 * 4, uint8_t(written));
            ASSERT_TRUE(ring.write(frame.data(), 0, written));
            const long asked = long((draw + 1) * step);
            const int shown = read_back(ring.texture_at(asked, 1), 4, 2, 4)[0];
            EXPECT_LE(shown, asked) << draw;
            EXPECT_GT(shown, last_shown) << draw;  // a new picture at every draw
            last_shown = shown;
        }
    }
}

TEST_F(GlStreamTexture, APackedStreamShowsThePackedBlackBeforeItsFirstFrame)
{
    kro_ringstreamtexture ring;
    ring.setup(64, 48, true, true);
    // The placeholder has to match the stream's layout, because the packed form is read
    // differently from plain BGRA.
    EXPECT_EQ(ring.texture_at(0, 1), texture_pool().placeholder_yuv420());
    kro_ringstreamtexture bgra;
    bgra.setup(64, 48, true, false);
    EXPECT_EQ(bgra.texture_at(0, 1), texture_pool().placeholder_rgb());
}

TEST_F(GlStreamTexture, RingWithoutSpanIsAPlainStream)
{
    kro_ringstreamtexture ring;
    ring.setup(4, 2, true, false);
    const std::vector<uint8_t> frame = pattern(4 * 2 * 4, 3);
    ASSERT_TRUE(ring.write(frame.data(), 0, 7));
    // With a span of 0 the time is of no account: the frame lands in the stream's single texture
    // and no entry is made.
    const unsigned texture = ring.texture_at(7, 0);
    EXPECT_EQ(texture, ring.texture());
    EXPECT_EQ(ring.entry_count(), 0u);
    EXPECT_EQ(read_back(texture, 4, 2, 4), frame);
}

TEST_F(GlStreamTexture, ABlockedRingProducerGivesUpAfterAboutTwoSeconds)
{
    kro_ringstreamtexture ring;
    ring.setup(4, 2, true, false);
    ring.texture_at(0, 1);  // per-frame textures from now on
    const std::vector<uint8_t> frame = pattern(4 * 2 * 4, 1);
    // Nothing asks for a texture after this, so the frame stays pending and the next write finds
    // no room.
    ASSERT_TRUE(ring.write(frame.data(), 0, 1));
    const auto start = std::chrono::steady_clock::now();
    // Runs on a thread of its own as a decoder would; get then waits for the result and gives the
    // time the producer was held.
    auto second = std::async(std::launch::async, [&] { return ring.write(frame.data(), 0, 2); });
    EXPECT_FALSE(second.get());
    // A little under two seconds, to leave room for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    // Only the first frame is pending; the one given up was not queued.
    EXPECT_EQ(ring.pending(), 1);
    // A producer that does not wait is refused at once and keeps its frame.
    ring.set_producer_waits(false);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(ring.write(frame.data(), 0, 2));
    // Far below the two seconds of a waiting producer, yet generous enough for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - now, std::chrono::milliseconds(500));
}
