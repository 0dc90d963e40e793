// Grabbers reading the output back: a picture of four coloured quadrants is
// the output texture, read through the grabber's corners.
#include "grabbers/kro_keystone2grabber.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "grabbers/kro_keystone2grabber_dmx.h"
#include "kro_widget_fixture.h"
#include "media/kro_globalmediacache.h"

namespace {

// Quadrants: bottom left red, bottom right green, top left blue, top right white.
const std::vector<uint8_t> quadrant_colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                                  {255, 255, 255, 255}};

class GlGrabber : public with_gl_context<widget_test, 64, 64> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test, 64, 64>::SetUp();
        reset_canvas_state();
        std::vector<unsigned char> texels(16 * 16 * 4);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::vector<uint8_t> &c = quadrant_colours[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
                std::copy(c.begin(), c.end(), texels.begin() + (y * 16 + x) * 4);
            }
        picture = kro_test::rgba_texture(16, 16, texels);
        kro_keystone2grabber::output_texture_binder = [this] {
            glBindTexture(GL_TEXTURE_2D, picture);
            return true;
        };
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        kro_keystone2grabber::output_texture_binder = nullptr;
        kro_globalmediacache::release_textures_of_class(kro_texture_lifetime::per_frame);
        glDeleteTextures(1, &picture);
        with_gl_context<widget_test, 64, 64>::TearDown();
    }
    // Pivot 1 the top left, pivot 2 the bottom right corner, around (0, 0).
    static void span(kro_keystone2grabber &g, float left, float top, float right, float bottom)
    {
        g.transX = g.transY = 0;
        g.pivots[1]->transX = left;
        g.pivots[1]->transY = top;
        g.pivots[2]->transX = right;
        g.pivots[2]->transY = bottom;
        g.draw();  // squares the corners
    }
    // The colour index of each pixel of the copy, row by row.
    static std::vector<int> quadrants_of(kro_keystone2grabber &g)
    {
        int w = 0, h = 0;
        g.grab_size(w, h);
        std::vector<uint8_t> rgba(std::size_t(w) * h * 4);
        g.copy_pixels(rgba.data());
        std::vector<int> got;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            int which = -1;
            for (int q = 0; q < 4; ++q)
                if (std::equal(quadrant_colours[q].begin(), quadrant_colours[q].end(), rgba.begin() + long(i)))
                    which = q;
            if (which < 0)
                ADD_FAILURE() << int(rgba[i]) << "," << int(rgba[i + 1]) << "," << int(rgba[i + 2]) << ","
                              << int(rgba[i + 3]);
            got.push_back(which);
        }
        return got;
    }
    GLuint picture = 0;
};

// The base with its read-back, bound to the test picture.
struct plain_grabber : kro_keystone2grabber {
    void save(TiXmlNode *) override {}
    void load(TiXmlElement *, intptr_t) override {}
    void before_draw_and_render() override { read_output_back(); }
};

}  // namespace

TEST_F(GlGrabber, ReadsItsRectangleRowsFromTheBottomScaledAndMirrored)
{
    plain_grabber g;
    struct row {
        float left, top, right, bottom;
        int w, h;
        std::vector<int> quadrants;
    } const rows[] = {
        // The whole picture at 4 x 4: first row the bottom (pivot 2's side).
        {0, 1, 1, 0, 4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}},
        // Scaled down: one pixel a quadrant.
        {0, 1, 1, 0, 2, 2, {0, 1, 2, 3}},
        // The top right quadrant alone.
        {0.5f, 1, 1, 0.5f, 2, 1, {3, 3}},
        // Pivot 1 dragged past pivot 2: left and right change places.
        {1, 1, 0, 0, 2, 2, {1, 0, 3, 2}},
        // And upside down.
        {0, 0, 1, 1, 2, 2, {2, 3, 0, 1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.left) + " " + std::to_string(r.top));
        span(g, r.left, r.top, r.right, r.bottom);
        ASSERT_TRUE(g.set_grab_size(r.w, r.h));
        g.before_draw_and_render();
        EXPECT_EQ(quadrants_of(g), r.quadrants);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    EXPECT_DOUBLE_EQ(g.grab_rect[0], 0.0);
    EXPECT_DOUBLE_EQ(g.grab_rect[1], 1.0);

    // Size 0: nothing read, no GL error, an empty copy.
    ASSERT_TRUE(g.set_grab_size(0, 5));
    g.before_draw_and_render();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(quadrants_of(g).empty());
}

TEST_F(GlGrabber, TheDmxElementShowsTheProcessedBytes)
{
    kro_keystone2grabber_dmx g;
    g.colormatrix.damp_up.set_value(10);
    span(g, 0, 1, 1, 0);
    ASSERT_TRUE(g.set_grab_size(2, 2));
    g.colormatrix.rgb_spline.set_points({wxRealPoint(0, 0.25), wxRealPoint(0.5, 0.25), wxRealPoint(0.95, 0.25)}, 0);
    show_clock_ms = 100000;
    g.before_draw_and_render();
    ASSERT_TRUE(g.texture());
    std::vector<uint8_t> shown(16);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, shown.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Colours at half, alpha as it was: red 255 shows 127.
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.end()),
              (std::vector<int>{127, 0, 0, 255, 0, 127, 0, 255, 0, 0, 127, 255, 127, 127, 127, 255}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
