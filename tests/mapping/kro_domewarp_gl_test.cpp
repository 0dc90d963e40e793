// The dome warp pass read back: calibration maps written as PNG files into
// the run's resources folder, a picture of distinct texels to warp.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/filename.h>

#include "core/kro_config.h"
#include "core/kro_datapath.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_domewarp.h"
// After wx (through the headers above): FreeImage's Windows type names.
#include <FreeImage.h>

namespace {

using texel = std::array<unsigned char, 4>;  // R, G, B, A

// The 16-bit warp value of a position: 0 is the left (top) edge, 1 the right
// (bottom) edge of the picture.
unsigned warp_value(double position)
{
    // Position 0 gives 16320, 0.5 gives 32640 and 1 gives 48960. Positions from -0.5 to 1.5 stay
    // within 0 to 65280, so the result fits the two bytes that warp_texel splits it into.
    return static_cast<unsigned>(std::lround((position + 0.5) * 32640));
}

// Packs both values high byte first: 16320 becomes 63, 192 and 48960 becomes 191, 64. Alpha
// carries the low byte of vy, so the map has to be stored with all four channels unchanged.
texel warp_texel(unsigned vx, unsigned vy)
{
    return {static_cast<unsigned char>(vx >> 8), static_cast<unsigned char>(vx & 255),
            static_cast<unsigned char>(vy >> 8), static_cast<unsigned char>(vy & 255)};
}

texel grey(unsigned char g) { return {g, g, g, 255}; }

// The picture to warp: red from the column, green from the row.
texel picture_texel(int column, int row)
{
    // Neighbouring columns or rows differ by 16, far more than the tolerance of 1 in expect_near,
    // so a fetch that is one texel off fails. The bytes hold up to 16 columns and rows: index 15
    // gives 248.
    return {static_cast<unsigned char>(column * 16 + 8), static_cast<unsigned char>(row * 16 + 8), 100, 255};
}

// Each test writes its maps with write_maps, then draws and reads back with run_pass. A test that
// calls run_pass again deletes the picture first, because run_pass overwrites the handle; it also
// calls release_maps when the next pass has to take up changed files.
class GlDomeWarp : public with_gl_context<widget_test, 16, 16> {
protected:
    void SetUp() override
    {
        with_gl_context<widget_test, 16, 16>::SetUp();
        reset_canvas_state();
        saved_width = render_width;
        saved_height = render_height;
        folder = resource_path("domecalibration");
        wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    }
    void TearDown() override
    {
        // The maps and the picture are released while the GL context of the base class still
        // exists, so the base TearDown comes last.
        dome.release_maps();
        // The resources folder is shared by the tests of the run: a map left behind would be found
        // by the test that expects none.
        for (const char *name : {"warpmap.png", "blendmap.png", "blackadjustmap.png"})
            std::remove((folder + "/" + name).c_str());
        if (picture)
            glDeleteTextures(1, &picture);
        render_width = saved_width;
        render_height = saved_height;
        with_gl_context<widget_test, 16, 16>::TearDown();
    }

    // The callback gets y counted from the bottom row, as in the picture, while the warp values
    // inside the map count from the top.
    void write_map(const char *name, int w, int h, const std::function<texel(int, int)> &at) const
    {
        write_map_in(folder, name, w, h, at);
    }
    static void write_map_in(const std::string &folder, const char *name, int w, int h,
                             const std::function<texel(int, int)> &at)
    {
        FIBITMAP *bitmap = FreeImage_Allocate(w, h, 32);
        for (int y = 0; y < h; ++y) {
            unsigned char *row = FreeImage_GetScanLine(bitmap, y);  // row 0 is the bottom row
            for (int x = 0; x < w; ++x) {
                const texel t = at(x, y);
                // The FI_RGBA constants give each channel's place in the pixel, since FreeImage's
                // byte order depends on the platform.
                row[x * 4 + FI_RGBA_RED] = t[0];
                row[x * 4 + FI_RGBA_GREEN] = t[1];
                row[x * 4 + FI_RGBA_BLUE] = t[2];
                row[x * 4 + FI_RGBA_ALPHA] = t[3];
            }
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, (folder + "/" + name).c_str(), 0));
        FreeImage_Unload(bitmap);
    }
    // Only the warp map varies by texel; the blend and black-adjust maps are one colour
    // throughout, so each expected pixel follows from a single formula.
    void write_maps(int size, const std::function<texel(int, int)> &warp, texel blend, texel black) const
    {
        write_map("warpmap.png", size, size, warp);
        write_map("blendmap.png", size, size, [&](int, int) { return blend; });
        write_map("blackadjustmap.png", size, size, [&](int, int) { return black; });
    }

    // The pass at size x size pixels; the picture read back, rows from the
    // bottom.
    std::vector<unsigned char> run_pass(int size)
    {
        // The render size is global; TearDown puts back the values kept by SetUp.
        render_width = render_height = size;
        std::vector<unsigned char> texels;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (unsigned char c : picture_texel(x, y))
                    texels.push_back(c);
        glGenTextures(1, &picture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, picture);
        // With nearest filtering a fetch returns one texel unmixed, so the result can be compared
        // with picture_texel directly.
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);

        kro_test::gl_target target(size, size);
        gl_set_viewport(0, 0, size, size);
        // With blending off, the colours and alpha read back are what the pass wrote, not a
        // mixture with the cleared background.
        gl_set_capability(GL_BLEND, false);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(0, 1, 0, 1, -1, 1);
        gl_matrix_mode_modelview();
        gl_load_identity();
        // Mid grey is neither the black or white some tests expect nor a picture colour, whose
        // blue is 100, so a pixel the pass leaves uncovered shows up as a mismatch.
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The return value is 1 even when no map could be loaded, as the test of missing maps also
        // runs through here.
        EXPECT_EQ(dome.pass(program, picture), 1);
        std::vector<unsigned char> out = read_pixels(0, 0, size, size);
        gl_set_capability(GL_BLEND, true);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return out;
    }

    static texel at(const std::vector<unsigned char> &out, int size, int x, int y)
    {
        const unsigned char *p = &out[(static_cast<size_t>(y) * size + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    static void expect_near(const texel &got, const texel &want, const std::string &where)
    {
        // Alpha is left out; the tolerance of 1 absorbs rounding in the shader and the 8-bit
        // target.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], 1) << where << " channel " << c;
    }

    std::string folder;
    // The order matters: user_data takes its path from data, so data is constructed before it and
    // destroyed after it.
    kro_test::temp_dir data;
    kro_test::env_scope user_data{"XDG_DATA_HOME", data.path()};
    kro_domewarp dome;
    kro_glslproxy program;
    unsigned picture = 0;
    int saved_width = 0, saved_height = 0;
};

}  // namespace

// Every texel of the warp map holds the same position, so the whole target shows one picture
// texel. Position (0, 0) is the top left, which is column 0, row 3 counted from the bottom: red 8,
// green 56.
TEST_F(GlDomeWarp, WarpValuesReachTheEdgesWithYFromTheTop)
{
    const struct {
        double x, y;
        int column, row;  // of the picture, rows from the bottom
    } cases[] = {
        {0.0, 0.0, 0, 3},
        {1.0, 0.0, 3, 3},
        {0.0, 1.0, 0, 0},
        {1.0, 1.0, 3, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(warp_value(c.x), c.x == 0 ? 16320u : 48960u);
        write_maps(
            4, [&](int, int) { return warp_texel(warp_value(c.x), warp_value(c.y)); }, grey(255), grey(0));
        const std::vector<unsigned char> out = run_pass(4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                expect_near(at(out, 4, x, y), picture_texel(c.column, c.row),
                            "warp (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") at " +
                                std::to_string(x) + "," + std::to_string(y));
        // Without this the next case would still be drawn with the maps of the previous one.
        dome.release_maps();
        glDeleteTextures(1, &picture);
        picture = 0;
    }
}

// Pixel 0 samples midway between 1 and 15/16, which is 31/32; times 16 columns that is 15.5, the
// middle of column 15.
TEST_F(GlDomeWarp, WarpMapFlipsThePicture)
{
    // Column i shows column 15 - i, rows stay: the warp texel is sampled half
    // a pixel on, between texel i and i + 1, so the values step by 1/16 from 1.
    write_maps(
        16, [](int x, int y) { return warp_texel(warp_value(1 - x / 16.0), warp_value(1 - y / 16.0)); },
        grey(255), grey(0));
    const std::vector<unsigned char> out = run_pass(16);
    // The last column and row sample the clamped edge of the map.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x)
            expect_near(at(out, 16, x, y), picture_texel(15 - x, y), std::to_string(x) + "," + std::to_string(y));
}

TEST_F(GlDomeWarp, BlendAndBlackAdjust)
{
    // The half-pixel shift is allowed for here too: pixel 1 samples midway between 1/4 and 2/4,
    // and 3/8 of 4 columns is 1.5, the middle of column 1.
    auto identity = [](int x, int y) {
        return warp_texel(warp_value(x / 4.0), warp_value(1 - y / 4.0));
    };
    const struct {
        const char *what;
        unsigned char blend, black;
        std::function<texel(texel)> expected;
    } cases[] = {
        {"blend 0 gives black", 0, 0, [](texel) { return texel{0, 0, 0, 255}; }},
        {"blend 128 halves",
         128,
         0,
         [](texel t) {
             // A blend byte acts as a fraction of 255, so 128 turns the blue of 100 into 50.
             auto half = [](unsigned char c) { return static_cast<unsigned char>(std::lround(c * 128.0 / 255)); };
             return texel{half(t[0]), half(t[1]), half(t[2]), 255};
         }},
        {"black-adjust 255 gives white", 0, 255, [](texel) { return texel{255, 255, 255, 255}; }},
    };
    for (const auto &c : cases) {
        write_maps(4, identity, grey(c.blend), grey(c.black));
        const std::vector<unsigned char> out = run_pass(4);
        // Only the inner pixels: the warp sample of the outer ones is clamped.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const texel t = at(out, 4, x, y);
                expect_near(t, c.expected(picture_texel(x, y)), std::string(c.what) + " at " + std::to_string(x) +
                                                                    "," + std::to_string(y));
                EXPECT_EQ(t[3], 255);
            }
        dome.release_maps();
        glDeleteTextures(1, &picture);
        picture = 0;
    }
}

// The second pass runs without release_maps, so the failed load is remembered and the log must not
// grow. The last check makes sure that looking for maps does not create the user's folder.
TEST_F(GlDomeWarp, MissingMapsGiveADarkPictureReportedOnce)
{
    capture_log log;
    const std::vector<unsigned char> first = run_pass(4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            expect_near(at(first, 4, x, y), texel{0, 0, 0, 255}, std::to_string(x) + "," + std::to_string(y));
    const size_t reports = log.lines.size();
    EXPECT_TRUE(log.contains("blendmap.png"));
    glDeleteTextures(1, &picture);
    picture = 0;
    run_pass(4);
    EXPECT_EQ(log.lines.size(), reports);
    EXPECT_FALSE(wxFileName::DirExists(kro_data_path("domecalibration")));
}

TEST_F(GlDomeWarp, TheWizardsMapsComeBeforeThoseOfTheResources)
{
    // Identity warp from the resources; a black blend map from the user's data.
    auto identity = [](int x, int y) {
        // Each texel holds the position of its own centre: x = 0 gives 20400, which is
        // warp_value(0.125). Sampled half a pixel on, pixel 1 falls on the border of columns 1 and
        // 2, so the colour is only checked to be above 0.
        const int vx = 16320 + (2 * x + 1) * 32640 / 8, vy = 16320 + (7 - 2 * y) * 32640 / 8;
        return texel{static_cast<unsigned char>(vx >> 8), static_cast<unsigned char>(vx & 255),
                     static_cast<unsigned char>(vy >> 8), static_cast<unsigned char>(vy & 255)};
    };
    write_maps(4, identity, grey(255), grey(0));
    const std::vector<unsigned char> shipped = run_pass(4);
    // Shows that the resources alone give a visible picture, so the black further down can only
    // come from the added blend map.
    EXPECT_GT(at(shipped, 4, 1, 1)[0], 0);
    glDeleteTextures(1, &picture);
    picture = 0;
    dome.release_maps();
    ASSERT_EQ(kro_make_data_folder("domecalibration"), "");
    // Only the blend map is placed in the user's folder; the warp and black-adjust maps exist only
    // in the resources.
    write_map_in(kro_data_path("domecalibration"), "blendmap.png", 4, 4, [](int, int) { return grey(0); });
    const std::vector<unsigned char> calibrated = run_pass(4);
    expect_near(at(calibrated, 4, 1, 1), texel{0, 0, 0, 255}, "1,1");
    // TearDown clears only the resources folder, so this file is removed here.
    std::remove((kro_data_path("domecalibration") + "/blendmap.png").c_str());
}
