// Starts the real program and composes tracks: a dropped red picture put on
// the active track with its clip's "+" shows in track 1's picture while
// track 2 stays black; a track count of 0 starts one track and is written
// back as 1; a missing layer-mode file is reported and the program runs on.
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

void write_red_picture(const std::string &path)
{
    FIBITMAP *bitmap = FreeImage_Allocate(64, 48, 24);
    ASSERT_NE(bitmap, nullptr);
    RGBQUAD red{0, 0, 255, 0};
    FreeImage_FillBackground(bitmap, &red);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

using units = kro_e2e::canvas_units;

using kro_e2e::track_picture;

bool red(const kro_e2e::colour &c)
{
    return c.r > 200 && c.g < 50 && c.b < 50;
}

bool black(const kro_e2e::colour &c)
{
    return c.r < 20 && c.g < 20 && c.b < 20;
}

class TrackComposeE2e : public kro_e2e::program_test {
protected:
    TrackComposeE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

TEST_F(TrackComposeE2e, AClipPutOnTheActiveTrackShowsInItsPicture)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string picture_file = work() + "/red.png";
    write_red_picture(picture_file);

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const units at(canvas);

    // The new clip's box is (0.2, 2) to (4.2, 6); its "+" stands in its top
    // right corner, left of the panel triangle.
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {picture_file}, drop_x, drop_y), "");
    const double clip_x = 0.2, clip_y = 2.0;
    kro_e2e::picture shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return red(p.pixel(at.x(clip_x + 2), at.y(clip_y + 2))); }, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the red picture never showed in its clip\n" << run.err();
    EXPECT_TRUE(black(track_picture(shown, at, 2, 0)));

    kro_e2e::click(canvas, at.x(clip_x + 3.49 + 0.11), at.y(clip_y + 3.75 + 0.11));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) {
            return red(track_picture(p, at, 2, 0)) && black(track_picture(p, at, 2, 1));
        },
        30);
    EXPECT_FALSE(shown.rgb.empty()) << "track 1 never showed the red picture alone\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
}

TEST_F(TrackComposeE2e, NoTrackCountAndNoLayerModesStillStart)
{
    std::string text = kro_e2e::main_canvas_config();
    const std::string misc = "<misc ";
    text.replace(text.find(misc), misc.size(), "<misc track_count=\"0\" ");
    kro_test::write_file(config("config.xml"), text);
    ASSERT_EQ(std::remove((resources() + "/layer-wipe-track/layermodes.txt").c_str()), 0);

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    EXPECT_TRUE(run.wait_for_err("Layer modes file corrupt, please re-install", 30)) << run.err();
    // One track fills the whole panel: its active caption stands left of the middle.
    const units at(canvas);
    const kro_e2e::picture shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return black(track_picture(p, at, 1, 0)); }, 30);
    EXPECT_FALSE(shown.rgb.empty()) << run.err();
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_NE(kro_test::read_file(config("config.xml")).find("track_count=\"1\""), std::string::npos)
        << kro_test::read_file(config("config.xml"));
}

}  // namespace
