// Starts the real program, drops two pictures onto the live editor as a file
// manager does, and works the clip they open in with the pointer: each
// picture shows in its clip (its texture came from the pool and was drawn),
// the clip's triangle button opens its media panel, and the picture list of
// that panel opens and switches the clip back to the other picture.
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

void write_picture(const std::string &path, RGBQUAD fill)
{
    FIBITMAP *bitmap = FreeImage_Allocate(64, 48, 24);
    ASSERT_NE(bitmap, nullptr);
    FreeImage_FillBackground(bitmap, &fill);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

bool near(const kro_e2e::colour &c, int r, int g, int b)
{
    return std::abs(c.r - r) < 40 && std::abs(c.g - g) < 40 && std::abs(c.b - b) < 40;
}

// Canvas pixels of points given in UI units (17 across, y upward).
struct units {
    double unit;
    int height;
    explicit units(const kro_e2e::x_window &canvas) : unit(canvas.width / 17.0), height(canvas.height) {}
    int x(double u) const { return int(u * unit + 0.5); }
    int y(double v) const { return height - 1 - int(v * unit + 0.5); }
};

// Where a new clip stands: its box (0.2, 2) to (4.2, 6), a 4:3 picture
// centred in it; its menu panel opens to its right, its contents drawn at a
// quarter unit per unit from the panel's top edge down.
const double clip_x = 0.2, clip_y = 2.0;
const double picture_x = clip_x + 2, picture_y = clip_y + 2;
const double triangle_x = clip_x + 3.75 + 0.225, triangle_y = clip_y + 3.75 + 0.225;
const double panel_x = clip_x + 4 + 0.05, panel_top = clip_y + 4;
// The picture list, 11.9 panel units below the top, one high; its arrow in
// its last unit (of 13).
const double pictures_y = panel_top - 0.25 * (11.9 - 0.5);
const double pictures_arrow_x = panel_x + 0.25 * 12.5;
// Somewhere on the editor that neither a clip nor its panel covers.
const double free_x = 6.5, free_y = 8.5;

class KroClipE2e : public kro_e2e::program_test {
protected:
    KroClipE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

}  // namespace

TEST_F(KroClipE2e, DroppedPicturesShowInClipsAndThePictureListSwitchesThem)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string red = work() + "/red.png", blue = work() + "/blue.png";
    write_picture(red, {0, 0, 255, 0});
    write_picture(blue, {255, 0, 0, 0});

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const units at(canvas);
    auto pixel_at = [&](const kro_e2e::picture &p, double x, double y) { return p.pixel(at.x(x), at.y(y)); };

    // Each dropped picture opens in a new clip, drawn on top of the last.
    ASSERT_EQ(source.drop(canvas.id, {red}, at.x(free_x), at.y(free_y)), "");
    kro_e2e::picture shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return near(pixel_at(p, picture_x, picture_y), 255, 0, 0); },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the red picture never showed in its clip\n" << run.err();
    ASSERT_EQ(source.drop(canvas.id, {blue}, at.x(free_x), at.y(free_y)), "");
    shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return near(pixel_at(p, picture_x, picture_y), 0, 0, 255); },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the blue picture never showed in its clip\n" << run.err();
    const kro_e2e::colour editor_grey = pixel_at(shown, free_x, free_y);

    // The triangle opens the panel beside the clip.
    kro_e2e::click(canvas, at.x(triangle_x), at.y(triangle_y));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) { return !(pixel_at(p, panel_x + 3.3, clip_y + 0.2) == editor_grey); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the panel did not open\n" << run.err();

    // The picture list opens below itself, the entries in name order: blue, red.
    const std::string closed_rows = shown.region(at.x(panel_x), at.y(pictures_y - 0.5), at.x(panel_x + 3.2),
                                                 at.y(pictures_y - 2.0));
    kro_e2e::click(canvas, at.x(pictures_arrow_x), at.y(pictures_y));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) {
            return p.region(at.x(panel_x), at.y(pictures_y - 0.5), at.x(panel_x + 3.2), at.y(pictures_y - 2.0)) !=
                   closed_rows;
        },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the picture list did not open\n" << run.err();

    // Its second row is the red picture: the clip shows red again.
    kro_e2e::click(canvas, at.x(panel_x + 1.5), at.y(pictures_y - 0.25 * 2.5));
    shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return near(pixel_at(p, picture_x, picture_y), 255, 0, 0); },
        30);
    EXPECT_FALSE(shown.rgb.empty()) << "choosing the red picture did not show it\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
