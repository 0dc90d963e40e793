// A warp element drawn through the evaluators, read back from the target.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_error.h"
#include "core/kro_glstate.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"
#include "media/kro_texturepool.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"

namespace {

// Draws warp elements into a 64 by 64 pixel target and judges them by the bytes read back. SetUp
// maps the unit square onto the target and binds a texture whose colours name their texels, so a
// drawn pixel tells which texel it came from. Tests that draw build an element, bend or mark it,
// and count pixels; the others look at the texture an element makes or binds. The canvas width,
// log sink and track manager are shared globals, so tests put back what they change.
constexpr int side = 64;

class GlKeystoneElement : public with_gl_context<widget_test, side, side> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test, side, side>::SetUp();
        reset_canvas_state();
        // With blending off a fragment replaces the target's colour instead of mixing with it,
        // which the exact byte comparisons need.
        gl_set_capability(GL_BLEND, false);
        gl_set_capability(GL_DEPTH_TEST, false);
        gl_matrix_mode_projection();
        gl_load_identity();
        // One unit covers all 64 pixels, so pixel x has its centre at (x + 0.5) / 64. That is also
        // the centre of texel x when the texture is spread from 0 to 1.
        gl_ortho(0, 1, 0, 1, -10, 10);
        gl_matrix_mode_modelview();
        gl_load_identity();
        // Every texel its own colour: red the column, green the row.
        std::vector<unsigned char> texels(side * side * 4);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                unsigned char *t = &texels[(y * side + x) * 4];
                // Steps of 4 give each of the 64 columns its own byte, the last being 63 * 4 =
                // 252. A side above 64 would wrap the byte and repeat colours.
                t[0] = static_cast<unsigned char>(x * 4);
                t[1] = static_cast<unsigned char>(y * 4);
                // Blue marks coverage: 200 where the texture was drawn, 0 where clear() still
                // shows.
                t[2] = 200;
                t[3] = 255;
            }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Nearest filtering hands texels through unmixed. GL's default minifying filter also
        // expects mipmaps, and with level 0 alone the texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        gl_set_capability(GL_TEXTURE_2D, true);
        clear();
    }
    void TearDown() override
    {
        gl_set_capability(GL_TEXTURE_2D, false);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Deleting needs a current context, so it comes before the base class's teardown.
        glDeleteTextures(1, &texture);
        gl_set_capability(GL_BLEND, true);
        with_gl_context<widget_test, side, side>::TearDown();
    }
    static void clear()
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The editor's new element: the whole output around (0.5, 0.5).
    static std::unique_ptr<kro_keystone2element> flat(int n, int precision)
    {
        // Corners are relative to the element position: -0.5 to 0.5, moved by 0.5 below, covers 0
        // to 1.
        auto e = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, n, precision, 0, 0);
        e->transX = 0.5f;
        e->transY = 0.5f;
        return e;
    }
    // Zero until SetUp has run; glDeleteTextures ignores the name 0.
    GLuint texture = 0;
};

}  // namespace

// Neither lattice size nor mesh precision may shift a flat picture: pixel (10, 20) must read red
// 40, green 80, blue 200 in all twelve combinations.
TEST_F(GlKeystoneElement, AFlatElementShowsEveryTexelAtItsOwnPixel)
{
    for (int n : {2, 3, 4, 8}) {
        for (int precision : {2, 10, 128}) {
            clear();
            auto e = flat(n, precision);
            e->draw_surface();
            const std::vector<unsigned char> shown = read_pixels(0, 0, side, side);
            int wrong = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const unsigned char *p = &shown[(y * side + x) * 4];
                    wrong += p[0] != x * 4 || p[1] != y * 4 || p[2] != 200;
                }
            // One count per combination keeps a failure to a single message instead of up to 4096.
            EXPECT_EQ(wrong, 0) << "n " << n << ", precision " << precision;
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlKeystoneElement, AnAffineLatticeDrawsTheSamePixelsAsItsEvaluatedMesh)
{
    // Turned by 30 degrees, narrowed and slanted: still an affine lattice.
    const int n = 4;
    // Both runs bend the lattice identically. Only the tiny alpha change, still distinct from 1 as
    // a float, sends the second run through the evaluated mesh.
    auto draw = [&](bool through_mesh) {
        clear();
        auto e = flat(n, 32);
        const float c = std::cos(0.5236f), s = std::sin(0.5236f);
        for (int column = 0; column < n; ++column)
            for (int row = 0; row < n; ++row) {
                kro_keystone2pivot *p = e->pivot_at(column, row);
                // Both old coordinates are read before either is overwritten. The corner (0.5,
                // 0.5) becomes (0.45, 0.45) here and about (0.165, 0.615) after the turn.
                const float x = p->transX * 0.7f + p->transY * 0.2f, y = p->transY * 0.9f;
                p->transX = c * x - s * y;
                p->transY = s * x + c * y;
            }
        // A colour that no byte can tell apart keeps the lattice from
        // counting as one quad.
        if (through_mesh)
            e->pivot_at(1, 2)->set_color(1, 1, 1, 0.9999999f);
        e->draw_surface();
        return read_pixels(0, 0, side, side);
    };
    const std::vector<unsigned char> quad = draw(false), mesh = draw(true);
    int covered = 0, differing = 0;
    for (size_t k = 0; k < quad.size(); k += 4) {
        covered += quad[k + 2] != 0;
        differing += !std::equal(&quad[k], &quad[k + 4], &mesh[k]);
    }
    // Two blank images would agree as well, so a minimum coverage is required. The shape has 0.7 *
    // 0.9 = 0.63 of the target's area before clipping; a third is asked for.
    EXPECT_GT(covered, side * side / 3);
    // Texel choices on the mesh's inner edges may round the other way.
    EXPECT_LE(differing, side * side / 100) << covered << " covered";
}

TEST_F(GlKeystoneElement, PullingACornerInLeavesItsQuarterClear)
{
    auto e = flat(2, 32);
    e->pivot_at(1, 1)->transX = 0.25f;  // absolute (0.75, 0.75)
    e->pivot_at(1, 1)->transY = 0.25f;
    e->draw_surface();
    const std::vector<unsigned char> shown = read_pixels(0, 0, side, side);
    int clear_pixels = 0;
    for (size_t k = 0; k < shown.size(); k += 4)
        clear_pixels += shown[k + 2] == 0;
    // The triangle cut off between (1, 0), (1, 1), (0, 1) and (0.75, 0.75)
    // of a bilinear patch: a quarter of the target.
    EXPECT_NEAR(clear_pixels, side * side / 4, 3 * side);
    // Last pixel of the last row: index 63 * 64 + 63 = 4095, four bytes each, plus 2 for blue.
    EXPECT_EQ(shown[((side - 1) * side + side - 1) * 4 + 2], 0) << "the top right stays clear";
    EXPECT_EQ(shown[2], 200) << "the bottom left is covered";
}

TEST_F(GlKeystoneElement, TheSoftEdgeRampFollowsItsCurveAndIsMirroredForTheOtherSide)
{
    auto rising = std::make_unique<kro_keystone2element>(-0.1f, -0.5f, 0.1f, 0.5f, 0, 0, 1, 1, 4, 2, 5, 0);
    auto falling = std::make_unique<kro_keystone2element>(-0.1f, -0.5f, 0.1f, 0.5f, 0, 0, 1, 1, 4, 2, 6, 0);
    auto alpha_rows = [](kro_keystone2element &e) {
        // glGetTexImage writes the whole level without knowing the buffer's size, so this must
        // match the 256 by 256 RGBA ramp.
        std::vector<unsigned char> image(256 * 256 * 4);
        glBindTexture(GL_TEXTURE_2D, e.softedge_texture());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return image;
    };
    const std::vector<unsigned char> up = alpha_rows(*rising), down = alpha_rows(*falling);
    ASSERT_NE(rising->own_texture, 0u);
    // Each row of 1024 bytes must equal the first; the checks below can then read row 0 alone.
    for (int row = 1; row < 256; ++row)
        ASSERT_TRUE(std::equal(up.begin(), up.begin() + 1024, up.begin() + row * 1024)) << "row " << row;
    EXPECT_EQ(up[3], 0);
    EXPECT_EQ(up[0] + up[1] + up[2], 0) << "black";
    for (int i = 0; i < 256; ++i) {
        // Texel i samples the curve at i / 256, so the last one sits at 255 / 256 and not at 1.
        // The tolerance is half a byte of rounding plus a little slack.
        const double c = rising->curve->value_at(i / 256.0);
        EXPECT_NEAR(up[4 * i + 3], c * 255, 0.51) << i;
        if (i > 0) {
            EXPECT_GE(up[4 * i + 3], up[4 * (i - 1) + 3]) << "rising along s";
        }
    }
    // Mirroring pairs texel i with 256 - i, so 1 goes with 255. Texel 0 would need texel 256,
    // which does not exist, and is checked against full alpha instead.
    EXPECT_EQ(down[4 * 0 + 3], 255);
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(down[4 * i + 3], up[4 * (256 - i) + 3]) << i;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlKeystoneElement, AHelperPictureIsSpreadOverTheLatticeWhateverTheTextureCoordinates)
{
    auto e = flat(3, 16);
    // By these coordinates all points would show the same texel, so an undistorted picture can
    // only come from the lattice positions.
    for (const kro_wptr<kro_keystone2pivot> &p : e->pivots)
        p->set_uv(0.9, 0.1);
    e->helper_texture = "grid.png";
    e->draw_surface();
    const std::vector<unsigned char> shown = read_pixels(0, 0, side, side);
    int wrong = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            wrong += shown[(y * side + x) * 4] != x * 4 || shown[(y * side + x) * 4 + 1] != y * 4;
    EXPECT_EQ(wrong, 0);
}

TEST_F(GlKeystoneElement, AMissingTrackDrawsNothingAndIsReportedOnce)
{
    auto e = flat(2, 2);
    e->video_track_number = 3;
    kro_test::error_capture errors;
    // The sink is a local object, so the previous one goes back before the test ends and before a
    // check can leave early.
    kro_log_sink *before = kro_set_log_sink(&errors);
    EXPECT_FALSE(e->bind_source_texture());
    // The second call fails again but must add no second log entry.
    EXPECT_FALSE(e->bind_source_texture());
    kro_set_log_sink(before);
    EXPECT_TRUE(errors.errors.empty()) << "found while a frame is drawn: no box";
    ASSERT_EQ(errors.logged.size(), 1u);
    EXPECT_NE(errors.logged[0].find("track 3 of 0"), std::string::npos) << errors.logged[0];
}

TEST_F(GlKeystoneElement, TheConstructionShowsAWhiteBorderAndSelectedPointsInYellow)
{
    // The hover test asks the window system where the pointer is.
    if (!start_toolkit())
        GTEST_SKIP() << "no display";
    // Handles are sized in canvas pixels: 17 units across the canvas, here
    // one unit across the target.
    const int saved_width = canvas_width;
    // 17 units over 17 * 64 canvas pixels make 1 / 64 unit, one pixel of the target.
    canvas_width = 17 * side;
    auto e = std::make_unique<kro_keystone2element>(-0.25f, -0.25f, 0.25f, 0.25f, 0, 0, 1, 1, 2, 16, 0, 0);
    // Through pixel centres, so the border lines are whole pixels.
    e->transX = 0.5f + 0.5f / side;
    // The edges land at 0.25 * 64 + 0.5 = 16.5 and 48.5, the centres of pixels 16 and 48 probed
    // below.
    e->transY = 0.5f + 0.5f / side;
    e->bshowconstruction = true;
    e->pivot_at(1, 1)->select_element();
    gl_set_capability(GL_BLEND, true);
    glBindTexture(GL_TEXTURE_2D, 0);
    e->draw();
    canvas_width = saved_width;
    gl_set_capability(GL_TEXTURE_2D, true);
    const std::vector<unsigned char> shown = read_pixels(0, 0, side, side);
    // Searches the 3 by 3 block around a pixel, allowing 8 steps per channel. There is no bounds
    // check, so the centre must lie at least one pixel inside the target.
    auto near_colour = [&](int cx, int cy, int r, int g, int b) {
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                const unsigned char *p = &shown[(y * side + x) * 4];
                if (p[0] >= r - 8 && p[1] >= g - 8 && p[1] <= g + 8 && p[2] >= b - 8 && p[2] <= b + 8)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(near_colour(16, 32, 255, 255, 255)) << "left border";
    EXPECT_TRUE(near_colour(32, 48, 255, 255, 255)) << "top border";
    EXPECT_TRUE(near_colour(48, 48, 255, 255, 0)) << "the selected point";
    EXPECT_FALSE(near_colour(16, 16, 255, 255, 0)) << "an unselected point";
    EXPECT_FALSE(near_colour(32, 32, 255, 255, 255)) << "inside the border";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlKeystoneElement, ATrackOrOneOfItsLayersIsTheSource)
{
    auto manager = std::make_unique<kro_trackmanager>();
    global_trackmanager = manager.get();
    ASSERT_GE(manager->track_count(), 2u);
    // The manager counts from 0 and video_track_number from 1, so this is track 2.
    kro_track *second = manager->track(1).get();
    const unsigned saved = second->composed_texture;
    second->composed_texture = texture;
    auto e = flat(2, 2);
    e->video_track_number = 2;
    auto bound = [] {
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return static_cast<unsigned>(name);
    };
    // Starting from no texture proves that the binding read back was made by the call.
    glBindTexture(GL_TEXTURE_2D, 0);
    e->bind_source_texture();
    EXPECT_EQ(bound(), texture) << "the track's picture";
    e->video_layer_number = 9;  // of 8
    e->bind_source_texture();
    EXPECT_EQ(bound(), texture_pool().placeholder_rgba());
    // The track gets its own name back before the manager is destroyed, since the borrowed texture
    // belongs to the fixture.
    second->composed_texture = saved;
    // Cleared before the reset so that the global does not point at a destroyed manager.
    global_trackmanager = nullptr;
    manager.reset();
    glBindTexture(GL_TEXTURE_2D, texture);
}
