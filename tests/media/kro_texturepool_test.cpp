/*
 * Exercises the shared texture pool against a real GL context: which freed texture is handed out
 * again, how bytes are counted, what each lifetime survives, and how memory pressure leads to a
 * purge. The pool is reached through one global accessor, so the fixture empties it around each GL
 * test to keep counts from carrying over. Two helpers make a picture and measure its error for the
 * test that takes a frame through a compressed chunk file into a texture and back. The last test
 * runs without the fixture and drives chunk trimming with clock values passed in by hand.
 */
#include "media/kro_texturepool.h"

#include <GL/glew.h>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <random>

#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_dxt.h"
#include "media/kro_memcachefile.h"

namespace {

// Puts a fixed memory budget into the configuration for one scope. The destructor writes 512 as
// the amount, not a remembered earlier value, and leaves the scheme as it stands, so a test that
// depends on the scheme has to set it itself.
struct budget_settings {
    explicit budget_settings(int megabytes)
    {
        cfg->set_string("/memory/", "scheme", "fixed");
        cfg->set_int("/memory/fixed/", "amount", megabytes);
    }
    ~budget_settings() { cfg->set_int("/memory/fixed/", "amount", 512); }
    singleton_ref<kro_config> cfg;
};

// The context member is constructed before the constructor body and destroyed after the destructor
// body, so both clearings of the pool run while the GL context still exists.
class GlTexturePool : public ::testing::Test {
protected:
    GlTexturePool() : gl(64, 64) { texture_pool().clear_texture_pool(); }
    ~GlTexturePool() override { texture_pool().clear_texture_pool(); }
    kro_test::gl_context gl;
};

// Makes slow gradients, because a DXT1 block holds 4 x 4 pixels in two end colours and blends of
// them. A noisy picture would lose far more than the 30 dB that the upload test allows.
std::vector<uint8_t> smooth_picture(int w, int h)
{
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &v[(size_t(y) * w + x) * 4];
            // The sine and cosine channels stay within 28 to 228, so the cast to a byte cannot
            // wrap.
            p[0] = uint8_t(128 + 100 * std::sin(x * 0.05));
            p[1] = uint8_t(128 + 100 * std::cos(y * 0.07));
            p[2] = uint8_t((x + y) / 2);
            p[3] = 255;
        }
    return v;
}

// Compares the colour channels only and skips every fourth byte, the alpha. b must be at least as
// long as a. A mean squared error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB; 40 dB
// stands for about 6.5.
double rgb_psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
        ++n;
    }
    // Identical pictures have no error to divide by, so they get the fixed value 99, above the
    // bounds used below.
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace

TEST_F(GlTexturePool, PerFrameTexturesComeBackLowestNameFirst)
{
    const unsigned a = texture_pool().acquire_texture(32, 32, kro_texture_lifetime::per_frame,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
    const unsigned b = texture_pool().acquire_texture(32, 32, kro_texture_lifetime::per_frame,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
    EXPECT_NE(a, b);
    EXPECT_EQ(texture_pool().texture_bytes(), 2 * 32 * 32 * 4);
    // Housekeeping ends the use of per-frame textures: they turn free but are not deleted, so the
    // next requests can take them again.
    texture_pool().housekeeping({});
    EXPECT_TRUE(texture_pool().is_free(a));
    EXPECT_TRUE(texture_pool().is_free(b));

    const unsigned c = texture_pool().acquire_texture(32, 32, kro_texture_lifetime::per_frame,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
    const unsigned d = texture_pool().acquire_texture(32, 32, kro_texture_lifetime::per_frame,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
    // GL does not promise that a is smaller than b, hence min and max: the expected order depends
    // on the names alone, not on which texture was acquired or freed first.
    EXPECT_EQ(c, std::min(a, b));
    EXPECT_EQ(d, std::max(a, b));
    EXPECT_EQ(texture_pool().texture_bytes(), 2 * 32 * 32 * 4) << "no new texture";

    // A different format or kind is a different texture.
    const unsigned e = texture_pool().acquire_texture(32, 32, kro_texture_lifetime::per_frame,
                                                        kro_texture_kind::uncompressed, GL_RGB);
    EXPECT_NE(e, a);
    EXPECT_NE(e, b);
    EXPECT_TRUE(texture_pool().texture_has_format(e, GL_RGB));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlTexturePool, ReleaseAndPurgeByLifetime)
{
    unsigned kept = texture_pool().acquire_texture(16, 16, kro_texture_lifetime::kept,
                                                     kro_texture_kind::dxt1, GL_RGBA);
    unsigned scratch = texture_pool().acquire_texture(16, 16, kro_texture_lifetime::scratch,
                                                        kro_texture_kind::dxt5, GL_RGBA);
    // DXT1 takes 8 bytes and DXT5 16 bytes per block of 4 x 4 pixels. 16 x 16 pixels are 16
    // blocks, so 128 and 256 bytes.
    EXPECT_EQ(texture_pool().texture_bytes(), 128 + 256);
    // release_texture sets the caller's handle to 0, so the name is copied here for the checks
    // that follow the release.
    const unsigned kept_name = kept;
    texture_pool().release_scratch_textures();
    EXPECT_TRUE(texture_pool().is_free(scratch));
    // The purge deletes free textures only: scratch has just been released and goes, kept is still
    // in use and its 128 bytes stay counted.
    texture_pool().purge_free_textures();
    EXPECT_FALSE(glIsTexture(scratch));
    EXPECT_TRUE(glIsTexture(kept_name)) << "kept textures stay until released";
    EXPECT_EQ(texture_pool().texture_bytes(), 128);

    texture_pool().release_texture(kept);
    EXPECT_EQ(kept, 0u);
    EXPECT_TRUE(texture_pool().is_free(kept_name));
    unsigned again = kept_name;
    texture_pool().release_texture(again);  // twice: only the handle is cleared
    EXPECT_EQ(again, 0u);
    // A second entry for the same name would let the pool hand one texture to two users.
    EXPECT_EQ(texture_pool().free_texture_count(), 1u);

    unsigned unknown = 999999;
    texture_pool().release_texture(unknown);
    EXPECT_EQ(unknown, 999999u) << "not a pool texture";
}

TEST_F(GlTexturePool, PlaceholderIsNeverFreed)
{
    texture_pool().create_placeholders();
    unsigned handle = texture_pool().placeholder_rgb();
    ASSERT_NE(handle, 0u);
    // The caller's handle is cleared as for other pool textures, but the placeholder itself does
    // not turn free, so its name stays valid for others who show it.
    texture_pool().release_texture(handle);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(texture_pool().is_free(texture_pool().placeholder_rgb()));
    texture_pool().release_textures_of_class(kro_texture_lifetime::kept);
    texture_pool().full_cleanup({});
    EXPECT_TRUE(glIsTexture(texture_pool().placeholder_rgb()));
    EXPECT_TRUE(glIsTexture(texture_pool().placeholder_rgba()));
    // The nonzero start values make the check fail if glGetTexImage writes nothing. Four bytes are
    // room for just one RGBA pixel, so the placeholder has to stay 1 x 1.
    uint8_t pixel[4] = {9, 9, 9, 9};
    glBindTexture(GL_TEXTURE_2D, texture_pool().placeholder_rgba());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0] + pixel[1] + pixel[2] + pixel[3], 0) << "black with zero alpha";
}

// A BGRA request gets an RGBA texture of 8 bits a channel (GL_BGRA is no
// internal format), which takes BGRA uploads as they come.
TEST_F(GlTexturePool, BgraRequestGetsAnEightBitRgbaTexture)
{
    const unsigned t = texture_pool().acquire_texture(8, 8, kro_texture_lifetime::kept,
                                                        kro_texture_kind::uncompressed, GL_BGRA);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glBindTexture(GL_TEXTURE_2D, t);
    for (GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
        GLint bits = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, size, &bits);
        EXPECT_EQ(bits, 8) << size;
    }
    const uint8_t bgra[4] = {10, 20, 30, 40};
    glTexSubImage2D(GL_TEXTURE_2D, 0, 3, 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    std::vector<uint8_t> rgba(8 * 8 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Pixel (3, 2) of a texture 8 wide starts at byte (2 * 8 + 3) * 4 = 76. The upload 10, 20, 30,
    // 40 is blue, green, red, alpha, so it reads back as 30, 20, 10, 40.
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + (2 * 8 + 3) * 4, rgba.begin() + (2 * 8 + 4) * 4),
              (std::vector<uint8_t>{30, 20, 10, 40}));
    EXPECT_EQ(texture_pool().texture_bytes(), 8 * 8 * 4);
    EXPECT_TRUE(texture_pool().texture_has_format(t, 0xFFFF));
    int w = 0, h = 0;
    texture_pool().texture_size(GL_TEXTURE_2D, t, w, h);
    EXPECT_EQ(w, 8);

    // This texture was not made by the pool, yet its size has to be found. Binding t first gives
    // the query a binding to put back, which the last check of this test reads.
    GLuint outside = 0;
    glGenTextures(1, &outside);
    glBindTexture(GL_TEXTURE_2D, outside);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 5, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, t);
    texture_pool().texture_size(GL_TEXTURE_2D, outside, w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), t) << "binding restored";
    glDeleteTextures(1, &outside);
}

TEST_F(GlTexturePool, PressureLevelsAndPurgeUnderPressure)
{
    budget_settings budget(1);  // 1 MiB
    int level;
    double limit;
    long long used;
    // The amounts expected below are texture bytes alone, so no frame memory may be in use at the
    // start.
    ASSERT_EQ(frame_memory_bytes(), 0);
    texture_pool().memory_pressure(level, limit, used);
    EXPECT_EQ(limit, 1048576.0);
    EXPECT_EQ(level, 0);

    // 256 x 256 RGBA = a quarter of the budget each.
    std::vector<unsigned> t;
    // In steps of a quarter, the level turns 1 at half of the limit, 2 at the full limit, 3 at one
    // and a half and 4 at twice the limit. At k = 3 the use is 4 * 262144 = 1048576 bytes, the
    // whole budget, so level 2. Requests beyond the budget still get a texture.
    const int want[] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    for (int k = 0; k < 10; ++k) {
        t.push_back(texture_pool().acquire_texture(256, 256, kro_texture_lifetime::scratch,
                                                     kro_texture_kind::uncompressed, GL_RGBA));
        texture_pool().memory_pressure(level, limit, used);
        EXPECT_EQ(used, (k + 1) * 262144LL);
        EXPECT_EQ(level, want[k]) << (k + 1) << " quarters";
    }

    // Textures in use are not purged, so the scratch ones have to be released first. Under less
    // pressure housekeeping keeps free textures for reuse, as the first test relies on.
    texture_pool().release_scratch_textures();
    texture_pool().housekeeping({});  // level 4: free textures are purged
    EXPECT_EQ(texture_pool().texture_bytes(), 0);

    // With a limit of zero there is no ratio to take: no use reads as level 0 and any use as level
    // 4, here a single DXT1 block of 8 bytes.
    budget.cfg->set_int("/memory/fixed/", "amount", 0);
    texture_pool().memory_pressure(level, limit, used);
    EXPECT_EQ(level, 0) << "nothing in use";
    texture_pool().acquire_texture(4, 4, kro_texture_lifetime::kept, kro_texture_kind::dxt1, GL_RGBA);
    texture_pool().memory_pressure(level, limit, used);
    EXPECT_EQ(level, 4);

    budget.cfg->set_string("/memory/", "scheme", "relative");
    // A free memory value of -1 under the relative scheme yields a negative limit, which reads as
    // no pressure although the 8 bytes are still in use.
    texture_pool().set_free_memory_value(-1);
    texture_pool().memory_pressure(level, limit, used);
    EXPECT_LT(limit, 0);
    EXPECT_EQ(level, 0);
}

TEST_F(GlTexturePool, DxtChunkFrameUploadsAsS3tcWithinErrorBound)
{
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir root;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", root.path() + "/");
    const int w = 64, h = 32;
    const auto picture = smooth_picture(w, h);
    {
        kro_test_medium medium;
        medium.set_source_file(root.path() + "/movie.mov");
        ASSERT_TRUE(medium.set_format(w, h, 1, 40.0f, false, false));
        std::vector<uint8_t> dxt(medium.dxt_frame_bytes);
        // 64 x 32 pixels are 128 blocks of 8 bytes, so the frame takes 1024 bytes; the return
        // value has to match the size that the medium computed for itself.
        ASSERT_EQ(dxt_compress(picture.data(), dxt.data(), w, h, kro_dxt_dxt1, 1), int(dxt.size()));
        kro_chunk_writer writer;
        ASSERT_TRUE(writer.open(chunk_file_path(medium.cache_folder, 0), chunk_header_for(medium, 0)));
        ASSERT_TRUE(writer.write_frame(dxt.data(), unsigned(dxt.size())));
        // The chunk must be committed before read_chunk looks for it at the path given to open.
        ASSERT_TRUE(writer.commit());
        ASSERT_TRUE(read_chunk(&medium, 0));

        std::vector<uint8_t> blocks(medium.dxt_frame_bytes);
        // The blocks are taken from the loaded frame, not from dxt, so the picture compared below
        // has been through the file and the frame memory.
        ASSERT_EQ(medium.frame(0)->copy_out(blocks.data(), int(blocks.size())), int(blocks.size()));
        const unsigned t = texture_pool().acquire_texture(w, h, kro_texture_lifetime::per_frame,
                                                            kro_texture_kind::dxt1, GL_RGBA);
        glBindTexture(GL_TEXTURE_2D, t);
        // GL rejects this call unless the format equals the texture's internal format and the byte
        // count fits w x h, so the error check also proves how the pool allocated the dxt1 kind.
        glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                  GLsizei(blocks.size()), blocks.data());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<uint8_t> back(picture.size());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        EXPECT_GT(rgb_psnr(picture, back), 30.0);

        // Decoders may round the blended colours differently, so the two results are held to 40 dB
        // rather than to equality.
        std::vector<uint8_t> reference(picture.size());
        squish::DecompressImage(reference.data(), w, h, blocks.data(), squish::kDxt1);
        EXPECT_GT(rgb_psnr(reference, back), 40.0) << "the GL decoder agrees with the reference decoder";
        // Chunks and load records are looked up by the medium's address, so both are dropped
        // before the medium goes out of scope.
        delete_chunks_of(&medium);
        texture_pool().forget_load_records(&medium);
    }
}

TEST(MemoryTrim, UnusedMediaLoseTheirChunksOncePerSecond)
{
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir root;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", root.path() + "/");
    budget_settings budget(0);
    kro_test_medium medium;
    medium.set_source_file(root.path() + "/movie.mov");
    ASSERT_TRUE(medium.set_format(8, 4, 60, 40.0f, false, false));
    // The 60 frames fall into two chunks: one starts at frame 0 and holds 50, the other starts at
    // frame 50 and holds the remaining 10.
    for (long first : {0L, 50L}) {
        kro_chunk_writer writer;
        ASSERT_TRUE(writer.open(chunk_file_path(medium.cache_folder, first), chunk_header_for(medium, first)));
        std::vector<uint8_t> frame(medium.dxt_frame_bytes, 0x11);
        for (int k = 0; k < (first ? 10 : 50); ++k)
            ASSERT_TRUE(writer.write_frame(frame.data(), unsigned(frame.size())));
        ASSERT_TRUE(writer.commit());
    }
    // The trim clock outlives a single test. After the reset, 500 counts as less than a second
    // since the last trim and 1500 as more.
    texture_pool().reset_trim_clock();
    ASSERT_TRUE(read_chunk(&medium, 0));
    texture_pool().trim_memory({&medium}, 500);
    EXPECT_TRUE(chunk_loaded(&medium, 0)) << "less than a second since the last trim";

    texture_pool().trim_memory({&medium}, 1500);
    EXPECT_FALSE(chunk_loaded(&medium, 0));
    EXPECT_TRUE(texture_pool().load_records(&medium).empty());

    // Frame 55 lies in the chunk that starts at frame 50, so that is the chunk asked about below.
    ASSERT_TRUE(read_chunk(&medium, 55));
    texture_pool().trim_memory({&medium}, 800);  // the show clock went back
    EXPECT_TRUE(chunk_loaded(&medium, 50));
    // 2600 is more than a second after both 1500 and 800, so a trim is due whichever of the two
    // the pool counts from.
    texture_pool().trim_memory({&medium}, 2600);
    EXPECT_FALSE(chunk_loaded(&medium, 50));
}
