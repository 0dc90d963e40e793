// Starts the real program with the test FreeFrameGL plug-in's bundle in its
// effects folder and a show whose patch holds one red picture whose clip
// applies the plug-in, and plays the patch from the set: the output window
// shows the picture inverted (cyan), and nothing reports the plug-in.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

class FreeFrameE2e : public kro_e2e::program_test {
protected:
    FreeFrameE2e()
        : program_test(kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()),
                                                  "show.kro"))
    {
    }
};

bool cyan(const kro_e2e::colour &c) { return kro_e2e::colour_near(c, 0, 255, 255); }

}  // namespace

TEST_F(FreeFrameE2e, TheTestPluginsBundleInvertsAClipOnTheOutput)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs ImageMagick and xdotool";
    const std::string bundle = resources() + "/effects/KroInvert.bundle";
    ASSERT_EQ(mkdir(bundle.c_str(), 0700), 0);
    kro_test::write_file(bundle + "/KroInvert.so",
                         kro_test::read_file(std::string(KRO_TEST_PLUGIN_DIR) + "/KroInvert.so"));

    const std::string red = make_picture("red.png", "rgb(255,0,0)", 640, 480);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" "
                         "title=\"Plug-in\"><Track><Clip movie=\"" + red +
                             "\"><InnerWidget id=\"1\" /><fxbatch><fx name=\"KroInvert\" /></fxbatch></Clip>"
                             "<Layer clipid=\"000001\" positioninstack=\"0\" /></Track></KroventisPatch_V2_0>"
                             "</KroventisSet_V2_0>");
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/show.kro", {{"kro_saved.krs", work() + "/set.krs"}}));

    kro_e2e::program_run run(work(), resources());
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();

    // The set's play button brings the patch onto a track; clicked until the
    // output shows it (the set loads after the first frames).
    const kro_e2e::canvas_units at(canvas);
    const kro_e2e::set_geometry set(canvas);
    const kro_e2e::picture shown = kro_e2e::wait_for(
        run, output,
        [&](const kro_e2e::picture &p) {
            if (cyan(kro_e2e::at_fraction(p, 0.5, 0.5)))
                return true;
            kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
            return false;
        },
        120);
    ASSERT_FALSE(shown.rgb.empty()) << "the output never showed the picture inverted\n" << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), "FreeFrameGL"), 0u) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), "FFGL"), 0u) << run.err();
    EXPECT_EQ(kro_e2e::count_of(run.err(), "KroInvert"), 0u) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

int reply_port() { return 26300 + int(getpid() % 200) * 4; }

// The show's configuration with OSC replies (the livesign, sent once a
// second of show time with the frame counter) sent to the reply port.
std::string with_replies(std::string text)
{
    const std::string end = "</Configuration0>";
    text.replace(text.find(end), end.size(),
                 "<osc sendingreply=\"1\"><sendingreply port=\"" + std::to_string(reply_port()) +
                     "\" address=\"127.0.0.1\" /></osc>" + end);
    return text;
}

class FaultingFreeFrameE2e : public kro_e2e::program_test {
protected:
    FaultingFreeFrameE2e()
        : program_test(with_replies(
              kro_e2e::with_default_show(kro_e2e::with_output_window(kro_e2e::main_canvas_config()), "show.kro")))
    {
    }
};

long last_frame_count(kro_e2e::background_command &dump)
{
    const std::string text = dump.text();
    const std::regex livesign("livesign\"? (-?[0-9]+) (-?[0-9]+)");
    long last = -1;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), livesign); it != std::sregex_iterator(); ++it)
        last = std::atol((*it)[2].str().c_str());
    return last;
}

bool red(const kro_e2e::colour &c) { return kro_e2e::colour_near(c, 255, 0, 0); }

}  // namespace

// Plug-ins that crash while processing, crash in their initialise, hang in
// their process call and abort, all in the effects folder and all applied by
// one clip: the program goes on presenting frames, the clip shows its
// picture, each plug-in is named once, and SIGTERM ends the program normally.
// The next start does not load them.
TEST_F(FaultingFreeFrameE2e, FaultingPluginsAreSwitchedOffAndTheShowGoesOn)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("xdotool") || !kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs ImageMagick, xdotool and liblo-tools";
    const char *forms[] = {"CrashProcess", "CrashInit", "HangProcess", "Abort"};
    std::string chain;
    std::vector<std::string> libraries;
    for (const char *form : forms) {
        const std::string bundle = resources() + "/effects/" + form + ".bundle";
        ASSERT_EQ(mkdir(bundle.c_str(), 0700), 0);
        libraries.push_back(std::string("effects/") + form + ".bundle/" + form + ".so");
        kro_test::write_file(bundle + "/" + form + ".so",
                             kro_test::read_file(std::string(KRO_TEST_PLUGIN_DIR) + "/" + form + ".so"));
        chain += std::string("<fx name=\"") + form + "\" />";
    }
    const std::string picture = make_picture("red.png", "rgb(255,0,0)", 640, 480);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" "
                         "title=\"Plug-ins\"><Track><Clip movie=\"" + picture +
                             "\"><InnerWidget id=\"1\" /><fxbatch>" + chain +
                             "</fxbatch></Clip><Layer clipid=\"000001\" positioninstack=\"0\" /></Track>"
                             "</KroventisPatch_V2_0></KroventisSet_V2_0>");
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/show.kro", {{"kro_saved.krs", work() + "/set.krs"}}));

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        kro_e2e::background_command replies("oscdump -L " + std::to_string(reply_port()));
        kro_e2e::program_run run(work(), resources());
        const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 180);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const kro_e2e::x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
        ASSERT_FALSE(output.id.empty()) << run.err();
        const kro_e2e::canvas_units at(canvas);
        const kro_e2e::set_geometry set(canvas);
        const kro_e2e::picture shown = kro_e2e::wait_for(
            run, output,
            [&](const kro_e2e::picture &p) {
                if (red(kro_e2e::at_fraction(p, 0.5, 0.5)))
                    return true;
                kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
                return false;
            },
            120);
        ASSERT_FALSE(shown.rgb.empty()) << "the output never showed the clip's picture\n" << run.err();

        // Frames go on: the livesign's frame count grows.
        long seen = -1;
        for (int n = 0; n < 600 && seen < 0; ++n) {
            seen = last_frame_count(replies);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_GE(seen, 0) << "no livesign\n" << run.err();
        long later = seen;
        for (int n = 0; n < 600 && later <= seen; ++n) {
            later = last_frame_count(replies);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_GT(later, seen) << run.err();

        for (const std::string &library : libraries) {
            if (start == 0) {
                EXPECT_EQ(kro_e2e::count_of(run.err(), library + " is switched off"), 1u)
                    << run.err();
            } else {
                EXPECT_EQ(kro_e2e::count_of(run.err(), library + " is not loaded: it failed at an earlier start"),
                          1u)
                    << run.err();
            }
        }
        EXPECT_EQ(kro_e2e::count_of(run.err(), "is switched off"), start == 0 ? 4u : 0u) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
}
