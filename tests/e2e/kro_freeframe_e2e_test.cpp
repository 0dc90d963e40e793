// Starts the real program with the test FreeFrameGL plug-in's bundle in its
// effects folder and a show whose patch holds one red picture whose clip
// applies the plug-in, and plays the patch from the set: the output window
// shows the picture inverted (cyan), and nothing reports the plug-in.
#include <csignal>
#include <string>
#include <sys/stat.h>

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
