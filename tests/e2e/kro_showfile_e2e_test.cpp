// Starts the real program on a packed show file named as "defaultshowfile":
// the set it holds shows its patch tile, and the set's play button brings
// the patch's picture onto a track.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

using units = kro_e2e::canvas_units;

using kro_e2e::set_geometry;

class ShowFileE2e : public kro_e2e::program_test {
protected:
    ShowFileE2e() : program_test(kro_e2e::with_default_show(kro_e2e::main_canvas_config(), "show.kro")) {}
};

TEST_F(ShowFileE2e, TheDefaultPackedShowBringsItsSetAndPlays)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string green_preview = make_picture("p0.jpg", "rgb(0,255,0)", 256, 256);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" "
                         "title=\"Red\"><Track><Clip movie=\"" + red + "\"><InnerWidget id=\"1\" /></Clip>"
                         "<Layer clipid=\"000001\" positioninstack=\"0\" /><PreviewPic data=\"" +
                             base64_encode(kro_test::read_file(green_preview)) +
                             "\" /></Track></KroventisPatch_V2_0></KroventisSet_V2_0>");
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/show.kro", {{"kro_saved.krs", work() + "/set.krs"}}));

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const set_geometry set(canvas);
    const picture tile = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 0, 255, 0); },
        60);
    ASSERT_FALSE(tile.rgb.empty()) << "the packed show's patch never showed\n" << run.err();

    kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
    const picture played = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(kro_e2e::track_picture(p, at, 2, 1), 255, 0, 0); }, 60);
    ASSERT_FALSE(played.rgb.empty()) << "play did not bring the patch's picture\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
