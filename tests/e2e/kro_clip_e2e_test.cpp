// Starts the real program, drops pictures onto the live editor as a file
// manager does, and works the clips they open in with the pointer: each
// picture shows in its clip (its texture came from the pool and was drawn),
// the clip's triangle button opens its media panel, and the picture list of
// that panel opens and switches the clip back to the other picture. A clip
// dragged onto the layer manager plays on a new layer of track 1 and stays
// where it was; a double click collapses it beside its layer; the deletion
// area at the bottom left keeps it while a layer shows it and removes a clip
// that no layer shows.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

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

using units = kro_e2e::canvas_units;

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

// Presses the left button at one point, moves to the other in steps with
// frames between them (the program picks what lies under the pointer from
// the frame drawn last) and lets go there.
void drag(const kro_e2e::x_window &canvas, int x0, int y0, int x1, int y1)
{
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    kro_e2e::move_to(canvas, x0, y0);
    pause(200);
    kro_e2e::xdotool("mousedown 1");
    pause(200);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        kro_e2e::move_to(canvas, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        pause(120);
    }
    pause(300);
    kro_e2e::xdotool("mouseup 1");
    pause(200);
}

using kro_e2e::track_picture;

// How many pixels of the rectangle (units) are near the colour.
int count_near(const kro_e2e::picture &p, const units &at, double x0, double y0, double x1, double y1, int r, int g,
               int b)
{
    int n = 0;
    for (int y = at.y(y1); y <= at.y(y0); y += 2)
        for (int x = at.x(x0); x <= at.x(x1); x += 2)
            if (near(p.pixel(x, y), r, g, b))
                ++n;
    return n;
}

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
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);

    // Each dropped picture shows in the clip at the drop point.
    ASSERT_EQ(source.drop(canvas.id, {red}, drop_x, drop_y), "");
    kro_e2e::picture shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return near(pixel_at(p, picture_x, picture_y), 255, 0, 0); },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the red picture never showed in its clip\n" << run.err();
    ASSERT_EQ(source.drop(canvas.id, {blue}, drop_x, drop_y), "");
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

TEST_F(KroClipE2e, ClipsAreDraggedOntoLayersCollapsedAndDeleted)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string red = work() + "/red.png", blue = work() + "/blue.png";
    write_picture(red, {0, 0, 255, 0});
    write_picture(blue, {255, 0, 0, 0});
    // With the output window.
    kro_test::write_file(config("config.xml"), kro_e2e::with_output_window(kro_e2e::main_canvas_config()));

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    auto output_red = [&](const kro_e2e::picture &p) { return near(p.pixel(p.width / 2, p.height / 2), 255, 0, 0); };
    const double H = canvas.height / at.unit;  // canvas height in units
    auto pixel_at = [&](const kro_e2e::picture &p, double x, double y) { return p.pixel(at.x(x), at.y(y)); };
    auto is_red = [](const kro_e2e::colour &c) { return near(c, 255, 0, 0); };

    ASSERT_EQ(source.drop(canvas.id, {red}, drop_x, drop_y), "");
    kro_e2e::picture shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return is_red(pixel_at(p, picture_x, picture_y)); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the red picture never showed in its clip\n" << run.err();
    EXPECT_FALSE(is_red(track_picture(shown, at, 2, 0)));
    const kro_e2e::picture before = kro_e2e::screenshot(output);
    EXPECT_TRUE(before.rgb.empty() || !output_red(before)) << "the output played before the drop";

    // Onto the layer manager (8.5 to 12 across, below half the height): a new
    // layer of track 1 plays it, and the clip goes back to its place.
    drag(canvas, at.x(picture_x), at.y(picture_y), at.x(10.2), at.y(H / 2 - 1.5));
    shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return is_red(track_picture(p, at, 2, 0)); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "track 1 never showed the dropped clip\n" << run.err();
    EXPECT_TRUE(is_red(pixel_at(shown, picture_x, picture_y))) << "the clip moved";
    EXPECT_FALSE(kro_e2e::wait_for(run, output, output_red, 30).rgb.empty()) << "the output never showed it\n"
                                                                          << run.err();

    // A double click collapses it to a tenth of its area beside its layer,
    // in the band of the track manager.
    auto collapsed = [&](const kro_e2e::picture &p) {
        const int beside = count_near(p, at, 0, H / 2 - 0.5, 8.5, H / 2 + 2.5, 255, 0, 0);
        return !is_red(pixel_at(p, picture_x, picture_y)) && beside > 0;
    };
    // A busy machine can hold xdotool between the two clicks past the
    // double-click time: two single clicks then, and the double click goes
    // again (after long enough for a late collapse to have shown).
    for (int attempt = 0; attempt < 3 && shown.rgb.size() && !collapsed(shown); ++attempt) {
        kro_e2e::move_to(canvas, at.x(picture_x), at.y(picture_y));
        kro_e2e::xdotool("click --repeat 2 --delay 80 1");
        shown = kro_e2e::wait_for(run, canvas, collapsed, 30);
        if (shown.rgb.empty())
            shown = kro_e2e::screenshot(canvas);
    }
    if (!shown.rgb.empty() && !collapsed(shown))
        shown = kro_e2e::picture();
    ASSERT_FALSE(shown.rgb.empty()) << "the clip did not collapse beside its layer\n" << run.err();
    const int collapsed_red = count_near(shown, at, 0, H / 2 - 0.5, 8.5, H / 2 + 2.5, 255, 0, 0);
    // Nothing of it is left at full size below the track band.
    EXPECT_EQ(count_near(shown, at, 0.2, 2, 4.2, H / 2 - 0.5, 255, 0, 0), 0);
    // Find the collapsed picture's middle to grab it there.
    double grab_x = 0, grab_y = 0;
    int found = 0;
    for (double y = H / 2 - 0.5; y < H / 2 + 2.5; y += 0.05)
        for (double x = 0; x < 8.5; x += 0.05)
            if (is_red(pixel_at(shown, x, y))) {
                grab_x += x;
                grab_y += y;
                ++found;
            }
    ASSERT_GT(found, 0);
    grab_x /= found;
    grab_y /= found;

    // The deletion area keeps a clip that a layer shows.
    const double deletion_y = 15 * 17.0 / canvas.width;  // 15 pixels up, inside its 30
    drag(canvas, at.x(grab_x), at.y(grab_y), at.x(4), at.y(deletion_y));
    shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return is_red(pixel_at(p, grab_x, grab_y)); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the clip on a layer was deleted or moved\n" << run.err();
    EXPECT_GT(count_near(shown, at, 0, H / 2 - 0.5, 8.5, H / 2 + 2.5, 255, 0, 0), collapsed_red / 2);
    EXPECT_TRUE(is_red(track_picture(shown, at, 2, 0)));

    // A clip no layer shows goes.
    ASSERT_EQ(source.drop(canvas.id, {blue}, drop_x, drop_y), "");
    auto blue_shown = [&](const kro_e2e::picture &p) { return near(pixel_at(p, picture_x, picture_y), 0, 0, 255); };
    shown = kro_e2e::wait_for(run, canvas, blue_shown, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the blue picture never showed in its clip\n" << run.err();
    drag(canvas, at.x(picture_x), at.y(picture_y), at.x(4), at.y(deletion_y));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) {
            return count_near(p, at, 0, 0.5, 8.5, H / 2 - 0.5, 0, 0, 255) == 0 && is_red(pixel_at(p, grab_x, grab_y));
        },
        30);
    EXPECT_FALSE(shown.rgb.empty()) << "the unplaced clip was not removed\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}
