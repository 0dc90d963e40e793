// Starts the real program and looks at its output window: a picture of four
// coloured quadrants, dropped on the main window and put on track 1 with its
// clip's "+", fills the output window the right way up and round; the
// Opacity slider of the output stage's transforms panel dragged to 0 turns
// the output window black.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

// Last: its macros (TRUE, FALSE, NULL) and types (BOOL, BYTE) would reach into the headers above.
#include <FreeImage.h>

namespace {

const int out_width = 64, out_height = 48;

std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" +
           std::to_string(out_height) + "\" posX=\"1850\" posY=\"1020\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// Top left red, top right green, bottom left blue, bottom right yellow.
void write_quadrants(const std::string &path)
{
    FIBITMAP *bitmap = FreeImage_Allocate(out_width, out_height, 24);
    ASSERT_NE(bitmap, nullptr);
    for (int y = 0; y < out_height; ++y)
        for (int x = 0; x < out_width; ++x) {
            const bool top = y >= out_height / 2, right = x >= out_width / 2;  // FreeImage rows go upward
            RGBQUAD c{0, 0, 0, 0};
            if (top && !right)
                c.rgbRed = 255;
            else if (top)
                c.rgbGreen = 255;
            else if (!right)
                c.rgbBlue = 255;
            else
                c.rgbRed = c.rgbGreen = 255;
            FreeImage_SetPixelColor(bitmap, unsigned(x), unsigned(y), &c);
        }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

using units = kro_e2e::canvas_units;

bool near(const kro_e2e::colour &c, int r, int g, int b)
{
    return std::abs(c.r - r) < 40 && std::abs(c.g - g) < 40 && std::abs(c.b - b) < 40;
}

bool shows_quadrants(const kro_e2e::picture &p)
{
    if (p.rgb.empty())
        return false;
    const int l = p.width / 4, r = 3 * p.width / 4, t = p.height / 4, b = 3 * p.height / 4;
    return near(p.pixel(l, t), 255, 0, 0) && near(p.pixel(r, t), 0, 255, 0) && near(p.pixel(l, b), 0, 0, 255) &&
           near(p.pixel(r, b), 255, 255, 0);
}

class RenderE2e : public kro_e2e::program_test {
protected:
    RenderE2e() : program_test(fixture_config()) {}
};

TEST_F(RenderE2e, ADroppedPictureOnTrackOneFillsTheOutputAndOpacityZeroBlacksItOut)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string picture_file = work() + "/quadrants.png";
    write_quadrants(picture_file);

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const units at(canvas);

    // Nothing plays yet: the output is black.
    kro_e2e::picture shown =
        kro_e2e::wait_for(run, output, [](const kro_e2e::picture &p) { return !p.rgb.empty() && p.all_black(); }, 30);
    EXPECT_FALSE(shown.rgb.empty()) << "the output never showed the empty mix\n" << run.err();

    // The new clip's box is (0.2, 2) to (4.2, 6); its "+" stands in its top
    // right corner, left of the panel triangle.
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {picture_file}, drop_x, drop_y), "");
    const double clip_x = 0.2, clip_y = 2.0;
    shown = kro_e2e::wait_for(
        run, canvas, [&](const kro_e2e::picture &p) { return near(p.pixel(at.x(clip_x + 1), at.y(clip_y + 3)), 255, 0, 0); },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the picture never showed in its clip\n" << run.err();
    kro_e2e::click(canvas, at.x(clip_x + 3.49 + 0.11), at.y(clip_y + 3.75 + 0.11));

    shown = kro_e2e::wait_for(run, output, shows_quadrants, 30);
    ASSERT_FALSE(shown.rgb.empty()) << "the output window never showed the four quadrants\n" << run.err();
    EXPECT_EQ(shown.width, out_width);
    EXPECT_EQ(shown.height, out_height);

    // The output stage spans 8.5 units across from 2.5 units above half the
    // canvas height; its transforms opener stands in its lower left corner.
    const double stage_x = 8.5, stage_y = at.top / 2 + 2.5;
    // The panel hangs below the opener row: the third slider (Opacity), its
    // bar from 2.375 to 3.875 units right of the stage's left edge.
    const int slider_x = at.x(stage_x + 3.0), slider_y = at.y(stage_y - 0.85);
    const kro_e2e::colour bare = kro_e2e::screenshot(canvas).pixel(slider_x, slider_y);
    kro_e2e::click(canvas, at.x(stage_x + 0.125), at.y(stage_y + 0.125));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) {
            const kro_e2e::colour c = p.pixel(slider_x, slider_y);
            return c.r != bare.r || c.g != bare.g || c.b != bare.b;
        },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the transforms panel never opened\n" << run.err();
    // One step a frame or more, so that every step reaches the slider.
    kro_e2e::move_to(canvas, slider_x, slider_y);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kro_e2e::xdotool("mousedown 1");
    for (double x = 3.0; x >= 1.5; x -= 0.25) {
        kro_e2e::move_to(canvas, at.x(stage_x + x), slider_y);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kro_e2e::xdotool("mouseup 1");

    shown = kro_e2e::wait_for(run, output, [](const kro_e2e::picture &p) { return !p.rgb.empty() && p.all_black(); }, 30);
    EXPECT_FALSE(shown.rgb.empty()) << "the output window did not turn black at opacity 0\n" << run.err();

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(run.err().find("Null pointer"), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("GL error"), std::string::npos) << run.err();
}

}  // namespace
