// Starts the real program with its output window at 1920 x 1080 on a show
// whose patch holds eight still 1080p pictures on the eight layers of one
// track, and plays the patch from the set: the track shows them, and the
// frame loop goes on presenting frames (the livesign, sent by the frame loop
// once a second of show time with the frame counter, keeps coming with a
// growing count). How fast it presents is measured in bench/.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

int port_base() { return 25400 + int(getpid() % 200) * 4; }

// The main canvas's configuration at 25 frames a second, opening show.kro,
// with the output window over the whole 1920 x 1080 screen and OSC replies
// (the livesign) sent to the reply port.
std::string eight_layer_config(int reply)
{
    std::string text = kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()), "show.kro");
    const auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    };
    replace("framerate=\"20\"", "framerate=\"25\"");
    replace("sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\"", "sizeX=\"1920\" sizeY=\"1080\" posX=\"0\" posY=\"0\"");
    replace("</Configuration0>", "<osc sendingreply=\"1\"><sendingreply port=\"" + std::to_string(reply) +
                                     "\" address=\"127.0.0.1\" /></osc></Configuration0>");
    return text;
}

// A set of one patch whose track holds the eight pictures, one a layer. Its
// load fades the track in (a load without a fade keeps the track's value,
// and a second track starts out faded off).
std::string eight_layer_set(const std::vector<std::string> &pictures)
{
    std::string track;
    for (size_t k = 0; k < pictures.size(); ++k) {
        char id[24];
        std::snprintf(id, sizeof id, "%06zu", k + 1);
        track += "<Clip movie=\"" + pictures[k] + "\"><InnerWidget id=\"" + std::to_string(k + 1) + "\" /></Clip>";
        track += "<Layer clipid=\"" + std::string(id) + "\" positioninstack=\"" + std::to_string(k) + "\" />";
    }
    return "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
           "<KroventisPatch_V2_0 fade_in_mode=\"fade\" fade_in_time=\"250\" keep_running=\"0\" title=\"Eight\">"
           "<Track>" + track + "</Track></KroventisPatch_V2_0></KroventisSet_V2_0>";
}

// The frame counters of the livesigns oscdump printed so far, in order.
std::vector<long> frame_counts(kro_e2e::background_command &dump)
{
    std::vector<long> counts;
    for (const std::pair<long, long> &sign : kro_e2e::livesigns_in(dump.text()))
        counts.push_back(sign.second);
    return counts;
}

class EightLayersE2e : public kro_e2e::program_test {
protected:
    EightLayersE2e() : program_test(eight_layer_config(port_base())) {}
};

}  // namespace

TEST_F(EightLayersE2e, EightStillPicturesOnOneTrackShowWhileFramesGoOn)
{
    if (!kro_e2e::on_path("oscdump") || !kro_e2e::on_path("import") || !kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs liblo-tools, ImageMagick and xdotool";
    // Named apart: numbered names would be offered as one picture sequence.
    const char *names[8] = {"red", "green", "blue", "yellow", "cyan", "magenta", "brown", "white"};
    const char *colours[8] = {"rgb(255,0,0)",   "rgb(0,255,0)",   "rgb(0,0,255)",   "rgb(255,255,0)",
                              "rgb(0,255,255)", "rgb(255,0,255)", "rgb(200,120,40)", "rgb(250,250,250)"};
    std::vector<std::string> pictures;
    for (int k = 0; k < 8; ++k)
        pictures.push_back(make_picture(std::string(names[k]) + ".png", colours[k], 1920, 1080));
    kro_test::write_file(work() + "/set.krs", eight_layer_set(pictures));
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/show.kro", {{"kro_saved.krs", work() + "/set.krs"}}));

    kro_e2e::background_command replies("oscdump -L " + std::to_string(port_base()));
    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();

    EXPECT_GE(output.width, 1900);
    EXPECT_GE(output.height, 1000);

    // The set's play button brings the patch onto track 2, whose picture in
    // the track manager then shows the layers; clicked until it does (the set
    // loads after the first frames). Eight 1080p pictures take a while to
    // load on a busy machine, and every click loads the patch on the other
    // track and fades that one in: a click gets time before the next one.
    // The output window covers the screen: the main window is raised above
    // it for the clicks and screenshots.
    const kro_e2e::canvas_units at(canvas);
    const kro_e2e::set_geometry set(canvas);
    auto last_click = std::chrono::steady_clock::time_point();
    const kro_e2e::picture shown = kro_e2e::wait_for(
        run, canvas,
        [&](const kro_e2e::picture &p) {
            const kro_e2e::colour c = kro_e2e::track_picture(p, at, 2, 1);
            if (c.r + c.g + c.b > 150)
                return true;
            for (const kro_e2e::x_window &w : kro_e2e::windows_of(run.id()))
                if (w.id != output.id)
                    kro_e2e::xdotool("windowraise " + w.id);
            if (std::chrono::steady_clock::now() - last_click > std::chrono::seconds(10)) {
                kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
                last_click = std::chrono::steady_clock::now();
            }
            return false;
        },
        180);
    ASSERT_FALSE(shown.rgb.empty()) << "the patch's pictures never showed on the track\n" << run.err();

    // The output window shows the mix of all eight: the layers blend in
    // order, each opaque picture over the ones below, so the top layer's
    // white covers the screen (a mix of the first layer alone would be red).
    kro_e2e::xdotool("windowraise " + output.id);
    const kro_e2e::picture out = kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            kro_e2e::xdotool("windowraise " + output.id);
            for (double fx : {0.25, 0.5, 0.75})
                for (double fy : {0.25, 0.5, 0.75})
                    if (!kro_e2e::colour_near(kro_e2e::at_fraction(p, fx, fy), 250, 250, 250))
                        return false;
            return true;
        },
        120);
    EXPECT_FALSE(out.rgb.empty()) << "the output window never showed the top layer's white\n" << run.err();

    // Frames go on: two more livesigns after the pictures showed, each with
    // a higher frame count.
    const size_t before = frame_counts(replies).size();
    std::vector<long> counts;
    for (int i = 0; i < 1200; ++i) {
        counts = frame_counts(replies);
        if (counts.size() >= before + 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(counts.size(), before + 2) << run.err();
    EXPECT_GT(counts.back(), counts[counts.size() - 2]);
    EXPECT_GT(counts[counts.size() - 2], 0);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
