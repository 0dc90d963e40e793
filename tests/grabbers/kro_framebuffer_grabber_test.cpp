// The pixel copy of the read-back, the grab size, and the read-back itself
// from a picture on GL_TEXTURE_2D.
#include "grabbers/kro_framebuffer_grabber.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_glguards.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_globalmediacache.h"

namespace {

// A read-back of n pixels, byte k = k * 7 + 1 (as B, G, R, A per pixel).
void fill(kro_framebuffer_grabber &g, int w, int h)
{
    ASSERT_TRUE(g.set_size(w, h));
    for (std::size_t k = 0; k < g.read_back().size(); ++k)
        g.read_back()[k] = uint8_t(k * 7 + 1);
}

}  // namespace

TEST(FramebufferGrabber, CopiesRgbaOrRgbFromTheBgraReadBack)
{
    kro_framebuffer_grabber g;
    fill(g, 2, 1);
    std::vector<uint8_t> four(8), three(6);
    g.copy_pixels(four.data());
    EXPECT_EQ(four, (std::vector<uint8_t>{15, 8, 1, 22, 43, 36, 29, 50}));
    g.four_channels = false;
    EXPECT_EQ(g.copy_size(), 6u);
    g.copy_pixels(three.data());
    EXPECT_EQ(three, (std::vector<uint8_t>{15, 8, 1, 43, 36, 29}));

    // Every count around the four- and eight-pixel steps matches a plain
    // loop, and nothing past the copy is written.
    for (const int channels : {4, 3}) {
        g.four_channels = channels == 4;
        for (int n = 1; n <= 17; ++n) {
            fill(g, n, 1);
            std::vector<uint8_t> got(std::size_t(n) * 4 + 4, 0xAA), want(std::size_t(n) * 4 + 4, 0xAA);
            const std::vector<uint8_t> &from = g.read_back();
            for (int i = 0; i < n; ++i) {
                want[channels * i] = from[4 * i + 2];
                want[channels * i + 1] = from[4 * i + 1];
                want[channels * i + 2] = from[4 * i];
                if (channels == 4)
                    want[4 * i + 3] = from[4 * i + 3];
            }
            g.copy_pixels(got.data());
            EXPECT_EQ(got, want) << n << " pixels of " << channels << " channels";
        }
    }
}

TEST(FramebufferGrabber, SizeZeroMeansNoBufferAndRefusedSizesKeepTheOld)
{
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    kro_framebuffer_grabber g;
    EXPECT_EQ(g.width, 0);
    EXPECT_TRUE(g.set_size(0, 5));
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.height, 5);
    EXPECT_TRUE(g.read_back().empty());
    EXPECT_EQ(g.copy_size(), 0u);
    uint8_t untouched = 9;
    g.copy_pixels(&untouched);
    EXPECT_EQ(untouched, 9);

    EXPECT_TRUE(g.set_size(4, 4));
    for (auto size : {std::pair<int, int>{4097, 1}, {1, -1}, {70000, 70000}}) {
        EXPECT_FALSE(g.set_size(size.first, size.second));
        EXPECT_EQ(g.width, 4);
        EXPECT_EQ(g.height, 4);
        EXPECT_EQ(g.read_back().size(), 64u);
    }
    EXPECT_EQ(errors.errors.size(), 3u);
    kro_set_log_sink(previous);
}

namespace {

// A 40 x 24 picture of noise, every byte alpha included, linearly filtered:
// a pixel sampled off its texel's centre comes out as a blend.
class GlFramebufferGrabber : public with_gl_context<widget_test, 64, 64> {
protected:
    static constexpr int picture_w = 40, picture_h = 24;
    void SetUp() override
    {
        with_gl_context<widget_test, 64, 64>::SetUp();
        reset_canvas_state();
        std::mt19937 noise(7);
        texels.resize(std::size_t(picture_w) * picture_h * 4);
        for (uint8_t &b : texels)
            b = uint8_t(noise());
        picture = kro_test::rgba_texture(picture_w, picture_h, texels);
        glBindTexture(GL_TEXTURE_2D, picture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
        glDeleteTextures(1, &picture);
        with_gl_context<widget_test, 64, 64>::TearDown();
    }
    // The read-back of the rectangle at w x h, read straight where allowed
    // or always drawn; how many pooled textures the grab took.
    std::vector<uint8_t> grab(bool direct, const double (&rect)[4], int w, int h, std::size_t &pooled)
    {
        kro_framebuffer_grabber g;
        g.direct_read = direct;
        EXPECT_TRUE(g.set_size(w, h));
        gl_capability_guard texturing(GL_TEXTURE_2D, true);
        glBindTexture(GL_TEXTURE_2D, picture);
        const std::size_t used = texture_pool().used_texture_count();
        g.grab(rect[0], rect[1], rect[2], rect[3]);
        pooled = texture_pool().used_texture_count() - used;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), picture);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glBindTexture(GL_TEXTURE_2D, 0);
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
        return g.read_back();
    }
    // Texels left .. left + w - 1, bottom .. bottom + h - 1 as B, G, R, A.
    std::vector<uint8_t> texel_rows(int left, int bottom, int w, int h) const
    {
        std::vector<uint8_t> rows;
        for (int y = bottom; y < bottom + h; ++y)
            for (int x = left; x < left + w; ++x) {
                const uint8_t *t = &texels[(std::size_t(y) * picture_w + x) * 4];
                rows.insert(rows.end(), {t[2], t[1], t[0], t[3]});
            }
        return rows;
    }
    std::vector<uint8_t> texels;
    GLuint picture = 0;
};

}  // namespace

TEST_F(GlFramebufferGrabber, AWholeTexelRectangleIsReadStraightWithTheDrawnBytes)
{
    // Corners as the grabber makes them: single-precision products.
    auto at = [](double texel, int texels) { return double(float(float(texel / texels) * 1.0f)); };
    struct row {
        const char *what;
        double rect[4];
        int w, h;
        bool whole_texels;
        int left, bottom;
    } const rows[] = {
        {"the whole picture", {0, 0, 1, 1}, picture_w, picture_h, true, 0, 0},
        {"texels 5 .. 28 x 3 .. 18",
         {at(5, picture_w), at(3, picture_h), at(29, picture_w), at(19, picture_h)}, 24, 16, true, 5, 3},
        {"one texel, the top right", {at(39, picture_w), at(23, picture_h), 1, 1}, 1, 1, true, 39, 23},
        {"half a texel off", {at(5.5, picture_w), at(3.5, picture_h), at(29.5, picture_w), at(19.5, picture_h)},
         24, 16, false, 5, 3},
        {"a hundredth of a texel off", {at(5.01, picture_w), at(3, picture_h), at(29.01, picture_w),
         at(19, picture_h)}, 24, 16, false, 5, 3},
        {"scaled down", {0, 0, 1, 1}, picture_w / 2, picture_h / 2, false, 0, 0},
        {"mirrored", {1, 0, 0, 1}, picture_w, picture_h, false, 0, 0},
        {"upside down", {0, 1, 1, 0}, picture_w, picture_h, false, 0, 0},
        {"reaching past the right edge", {at(20, picture_w), 0, at(60, picture_w), 1}, 40, picture_h, false, 0,
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::size_t drawn_pooled = 0, direct_pooled = 0;
        const std::vector<uint8_t> drawn = grab(false, r.rect, r.w, r.h, drawn_pooled);
        const std::vector<uint8_t> direct = grab(true, r.rect, r.w, r.h, direct_pooled);
        EXPECT_EQ(direct, drawn);
        EXPECT_EQ(drawn_pooled, 1u);
        // Read straight, the grab draws nothing and takes no pooled texture.
        EXPECT_EQ(direct_pooled, r.whole_texels ? 0u : 1u);
        if (r.whole_texels) {
            EXPECT_EQ(direct, texel_rows(r.left, r.bottom, r.w, r.h));
        } else if (r.w == 24) {
            // Off the texels' centres the pass blends them.
            EXPECT_NE(direct, texel_rows(r.left, r.bottom, r.w, r.h));
        }
    }
}
