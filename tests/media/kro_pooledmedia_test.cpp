/*
 * Drives a minimal pooled medium through its life: set_format prepares the frame slots, set_data
 * fills them, an upload for one user puts a slot into a GL texture from the shared pool, and
 * detaching hands that texture back. The GL tests use a fixture that gives them a context and an
 * emptied pool, while the PooledMedia tests run without either. The pool, frame_counter and the
 * scratch buffer are global, so their state outlives a test unless it is cleared.
 */
#include "media/kro_pooledmedia.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "core/kro_framestate.h"
#include "kro_test_gl.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_texturepool.h"

namespace {

// Loads nothing by itself: open and load_frame only report success, so a slot stays empty until
// the test calls set_data on it.
class test_pooled : public kro_pooledmedia {
public:
    // kind_number is inherited, so it has to be assigned in the body and cannot go in an
    // initializer list.
    explicit test_pooled(int kind_value = kro_kind_quicktime) { kind_number = kind_value; }
    int kind() override { return kind_number; }
    bool open(const std::string &) override { return true; }
    bool load_frame(int, int) override { return true; }
};

// Byte i is seed + 7 * i modulo 256, so seed 3 starts 3, 10, 17, 24. Two frames with different
// seeds differ in every byte, which exposes an upload of the wrong slot.
std::vector<uint8_t> bgra_frame(int w, int h, uint8_t seed)
{
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

class GlPooledMedia : public ::testing::Test {
protected:
    GlPooledMedia() : gl(64, 64)
    {
        // gl is constructed before this body runs, so the pool already has a context. Emptying
        // comes first because the pool may still hold textures of an earlier test.
        texture_pool().clear_texture_pool();
        texture_pool().create_placeholders();
    }
    ~GlPooledMedia() override
    {
        // The body runs before the member gl is destroyed, so the pool is emptied while the
        // context still exists.
        texture_pool().clear_texture_pool();
        pooledmedia_free_scratch();
    }
    // upload_frame replaces its first argument: the slot number goes in and the texture name comes
    // out. The local copy lets callers pass literals.
    unsigned upload(test_pooled &m, unsigned frame, kro_media_user *user)
    {
        m.upload_frame(frame, user, 0);
        return frame;
    }
    kro_test::gl_context gl;
};

// Stand-ins for two using widgets: only their addresses are used.
kro_media_user *const user_a = reinterpret_cast<kro_media_user *>(0x1000);
kro_media_user *const user_b = reinterpret_cast<kro_media_user *>(0x2000);

}  // namespace

TEST_F(GlPooledMedia, AUserKeepsItsTextureAcrossFrames)
{
    test_pooled m;
    ASSERT_TRUE(m.set_format(8, 4, 3, 40.0f, false, false));
    EXPECT_EQ(m.pool_state(), 1);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(bgra_frame(8, 4, uint8_t(3 + i)));
        m.frame(i)->set_data(pictures.back().data(), int(pictures.back().size()), kro_frame_bgra);
    }
    // Counted after set_format, so the differences below are textures made by uploads alone.
    const long made = texture_pool().created_texture_count();
    unsigned kept = 0;
    for (int draw = 0; draw < 100; ++draw) {
        // Each pass counts as a new drawn frame. With a constant counter the uploads would look
        // like several samplers within one frame, the case tested further down.
        frame_counter = draw + 1;
        const unsigned texture = upload(m, unsigned(draw % 3), user_a);
        if (draw == 0)
            kept = texture;
        ASSERT_EQ(texture, kept) << draw;
        // Every upload lands: the texture holds the frame asked for.
        std::vector<uint8_t> back(pictures[0].size());
        glBindTexture(GL_TEXTURE_2D, texture);
        // This format and type return the bytes in the order bgra_frame wrote them on a
        // little-endian machine, so the vectors compare directly. Four-byte pixels leave no row
        // padding.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, back.data());
        ASSERT_EQ(back, pictures[size_t(draw % 3)]) << draw;
    }
    // A hundred draws over three slots cost a single new texture.
    EXPECT_EQ(texture_pool().created_texture_count(), made + 1);
    EXPECT_EQ(m.pool_state(), 0);
    EXPECT_EQ(m.access_patterns().at(user_a).texture, kept);

    // Two frames in one frame (two samplers): a second texture, kept too.
    frame_counter = 500;
    EXPECT_EQ(upload(m, 0, user_a), kept);
    const unsigned second = upload(m, 1, user_a);
    EXPECT_NE(second, kept);
    frame_counter = 501;
    // Kept textures are handed out again in order of use within the frame, not by slot: slot 1 was
    // in second at count 500 and now lands in kept.
    EXPECT_EQ(upload(m, 1, user_a), kept);
    EXPECT_EQ(upload(m, 2, user_a), second);
    EXPECT_EQ(texture_pool().created_texture_count(), made + 2);

    // Another user gets its own kept texture.
    const unsigned other = upload(m, 0, user_b);
    EXPECT_NE(other, kept);
    EXPECT_EQ(m.access_patterns().at(user_b).texture, other);
}

TEST_F(GlPooledMedia, FormatChangeSwapsTheKeptTextureAndEmptySlotsUploadNothing)
{
    test_pooled m;
    ASSERT_TRUE(m.set_format(8, 4, 3, 40.0f, false, false));
    const auto pixels = bgra_frame(8, 4, 1);
    m.frame(0)->set_data(pixels.data(), int(pixels.size()), kro_frame_bgra);
    // Only the first 96 of the 128 bytes are used, because RGB takes three bytes per pixel.
    m.frame(1)->set_data(pixels.data(), 8 * 4 * 3, kro_frame_rgb);

    const unsigned first = upload(m, 0, user_a);
    const unsigned second = upload(m, 1, user_a);
    // The RGB slot cannot reuse the BGRA texture, so that one goes back to the pool and the user's
    // entry names the replacement.
    EXPECT_TRUE(texture_pool().is_free(first));
    EXPECT_EQ(m.access_patterns().at(user_a).texture, second);
    EXPECT_TRUE(texture_pool().texture_has_format(second, GL_RGB));

    const size_t used = texture_pool().used_texture_count();
    EXPECT_EQ(upload(m, 2, user_a), second);  // empty slot: the remembered texture
    EXPECT_EQ(texture_pool().used_texture_count(), used);
    EXPECT_TRUE(m.frame_shown(user_a));  // an earlier frame's picture
    // A user whose first frame is not there yet was shown no picture, until
    // a slot of its own frame holds one.
    EXPECT_EQ(upload(m, 2, user_b), texture_pool().placeholder_rgb());
    EXPECT_FALSE(m.frame_shown(user_b));
    EXPECT_EQ(upload(m, 2, user_b), texture_pool().placeholder_rgb());
    EXPECT_FALSE(m.frame_shown(user_b));
    m.frame(2)->set_data(pixels.data(), int(pixels.size()), kro_frame_bgra);
    upload(m, 2, user_b);
    EXPECT_TRUE(m.frame_shown(user_b));
}

// An empty weak pointer stands for the null user, so attach_clip here and the upload for nullptr
// below work on the same entry.
TEST_F(GlPooledMedia, DetachReturnsTheUsersTexture)
{
    test_pooled m;
    ASSERT_TRUE(m.set_format(8, 4, 1, 40.0f, false, false));
    const size_t used = texture_pool().used_texture_count();
    m.attach_clip(false, kro_wptr<kro_media_user>());  // never uploaded: an empty entry, nothing released
    EXPECT_EQ(m.access_patterns().at(nullptr).texture, 0u);
    EXPECT_EQ(texture_pool().used_texture_count(), used);

    const auto pixels = bgra_frame(8, 4, 9);
    m.frame(0)->set_data(pixels.data(), int(pixels.size()), kro_frame_bgra);
    const unsigned kept = upload(m, 0, nullptr);
    m.attach_clip(false, kro_wptr<kro_media_user>());
    EXPECT_TRUE(texture_pool().is_free(kept));
    EXPECT_EQ(m.access_patterns().at(nullptr).texture, 0u);
}

TEST(PooledMedia, FormatSizesAndScratchBuffer)
{
    test_pooled m;
    EXPECT_FALSE(m.set_format(100, 60, 0, 40.0f, false, false));
    EXPECT_EQ(m.compressed_upload_size, 0u);
    ASSERT_TRUE(m.set_format(102, 62, 10, 40.0f, false, false));
    // Both sides are rounded down to a multiple of four, 102 x 62 to 100 x 60, and at half a byte
    // per pixel that makes 3000 bytes. The first flag, set below, doubles it to 6000.
    EXPECT_EQ(m.compressed_upload_size, 100u * 60 / 2);
    // The scratch buffer covers the unrounded size at four bytes per pixel, here 25296 bytes.
    EXPECT_GE(pooledmedia_scratch.capacity, size_t(102) * 62 * 4);
    ASSERT_TRUE(m.set_format(102, 62, 10, 40.0f, true, false));
    EXPECT_EQ(m.compressed_upload_size, 100u * 60);
    const size_t capacity = pooledmedia_scratch.capacity;
    ASSERT_TRUE(m.set_format(4, 4, 1, 40.0f, false, false));
    EXPECT_EQ(pooledmedia_scratch.capacity, capacity);  // never shrinks
    pooledmedia_free_scratch();
    EXPECT_EQ(pooledmedia_scratch.capacity, 0u);
    EXPECT_EQ(pooledmedia_scratch.data, nullptr);
}

TEST(PooledMedia, CacheCompletionDropsFramesOfCachedKindsOnce)
{
    test_pooled movie(kro_kind_quicktime);
    ASSERT_TRUE(movie.set_format(4, 4, 3, 40.0f, false, false));
    const auto pixels = bgra_frame(4, 4, 5);
    for (int i = 0; i < 3; ++i)
        movie.frame(i)->set_data(pixels.data(), int(pixels.size()), kro_frame_bgra);
    // The change from incomplete to complete is what empties the slots. The second call below
    // finds the flag already set and leaves the refilled slot alone.
    movie.set_cache_complete(true);
    EXPECT_TRUE(movie.cache_complete);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(movie.frame(i)->is_empty()) << i;

    movie.frame(0)->set_data(pixels.data(), int(pixels.size()), kro_frame_bgra);
    movie.set_cache_complete(true);  // already complete: only the flag
    EXPECT_FALSE(movie.frame(0)->is_empty());

    // Live capture takes the flag too but keeps its frame.
    test_pooled live(kro_kind_livecapture);
    ASSERT_TRUE(live.set_format(4, 4, 1, 40.0f, false, false));
    live.frame(0)->set_data(pixels.data(), int(pixels.size()), kro_frame_bgra);
    live.set_cache_complete(true);
    EXPECT_TRUE(live.cache_complete);
    EXPECT_FALSE(live.frame(0)->is_empty());
    // There is no fixture here to release the global buffer that set_format allocated.
    pooledmedia_free_scratch();
}
