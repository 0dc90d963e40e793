// Starts the real program under the X server of $DISPLAY and looks at its
// output window from outside, as a viewer on the projector would: the picture
// fills the window, and a close request from the window's title bar leaves
// the window open and drawing and the program running.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"

using kro_e2e::picture;
using kro_e2e::x_window;

namespace {

const int out_width = 64, out_height = 48;

std::string fixture_config()
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"10\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" +
           std::to_string(out_height) + "\" posX=\"" + std::to_string(width - 70) + "\" posY=\"" +
           std::to_string(height - 60) + "\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class KroOutputWindowE2e : public kro_e2e::program_test {
protected:
    KroOutputWindowE2e() : program_test(fixture_config()) {}
};

}  // namespace

TEST_F(KroOutputWindowE2e, ShowsTheOutputPictureAndStaysOpenWhenAskedToClose)
{
    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();

    // The output picture is stretched over the whole client area: every pixel
    // of the window shows it. Nothing plays, so the mix is black; the picture
    // counts once two screenshots in a row agree.
    std::string last;
    picture shown = kro_e2e::wait_for(
        run, output,
        [&](const picture &p) {
            const bool same = p.rgb == last && !p.rgb.empty();
            last = p.rgb;
            return same;
        },
        30);
    ASSERT_EQ(shown.width, out_width);
    ASSERT_EQ(shown.height, out_height);
    ASSERT_EQ(shown.rgb.size(), size_t(out_width) * out_height * 3);
    EXPECT_TRUE(shown.all_black()) << "an empty show's output is black";
    const kro_e2e::colour first = shown.pixel(0, 0);
    RecordProperty("output_pixel",
                   std::to_string(first.r) + " " + std::to_string(first.g) + " " + std::to_string(first.b));
    const std::string first_pixel = shown.rgb.substr(0, 3);
    for (size_t i = 0; i < shown.rgb.size(); i += 3)
        ASSERT_EQ(shown.rgb.substr(i, 3), first_pixel) << "pixel " << i / 3;

    const std::vector<x_window> known = kro_e2e::windows_of(run.id());
    kro_e2e::request_close(output.id);

    // The notice comes up; the output window stays open and drawing, and the
    // program goes on.
    const x_window notice = kro_e2e::wait_for_new_window(run, known, 30);
    EXPECT_FALSE(notice.id.empty()) << "the notice of the refused close";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(run.running()) << run.err();
    EXPECT_TRUE(kro_e2e::viewable(output.id));
    EXPECT_EQ(kro_e2e::screenshot(output).rgb, shown.rgb);

    // Answering the notice changes nothing either.
    if (!notice.id.empty())
        kro_e2e::request_close(notice.id);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(run.running());
    EXPECT_TRUE(kro_e2e::viewable(output.id));
    EXPECT_EQ(kro_e2e::screenshot(output).rgb, shown.rgb);

    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    std::smatch m;
    const std::string out = run.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(frames handled: (\d+))"))) << out;
    // Frames went on while the notice was up (about 3 s at 10 per second).
    EXPECT_GT(std::stoi(m[1].str()), 15);
}
