// Starts the real program on a last set made by the test: its two patches
// show as tiles with their previews, the set's play button loads the first
// patch onto the next track, quitting writes the set back, and a damaged
// last set is reported and kept.
#include <csignal>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

using units = kro_e2e::canvas_units;

// The set spans 12 to 17 units (width 5): the patch column starts m = w / 12
// right of its edge and c + 3u up, cells 8m wide and 4c high, the next one
// 1.1 cells higher; the step buttons are u wide from (x1 + u, u), 1.25 u apart.
using kro_e2e::set_geometry;

class SetE2e : public kro_e2e::program_test {
protected:
    SetE2e() : program_test(kro_e2e::main_canvas_config()) {}

    // A patch showing the picture on slot 0, with a preview of one colour.
    std::string patch_element(const std::string &title, const std::string &movie, const std::string &preview)
    {
        return "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" title=\"" + title +
               "\"><Track><Clip movie=\"" + movie + "\"><InnerWidget id=\"1\" /></Clip>"
               "<Layer clipid=\"000001\" positioninstack=\"0\" />"
               "<PreviewPic data=\"" + base64_encode(kro_test::read_file(preview)) + "\" /></Track>"
               "</KroventisPatch_V2_0>";
    }
};

TEST_F(SetE2e, TheLastSetShowsItsTilesPlaysAndIsWrittenBack)
{
    if (!kro_e2e::on_path("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string blue = make_picture("blue.png", "rgb(0,0,255)", 64, 48);
    // Green and magenta keep their look whatever red and blue do.
    const std::string green_preview = make_picture("p0.jpg", "rgb(0,255,0)", 256, 256);
    const std::string magenta_preview = make_picture("p1.jpg", "rgb(255,0,255)", 256, 256);
    kro_test::write_file(work() + "/.lastset.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>" +
                             patch_element("Red", red, green_preview) + patch_element("Blue", blue, magenta_preview) +
                             "</KroventisSet_V2_0>");

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    const set_geometry set(canvas);

    const picture tiles = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) {
            return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 0, 255, 0) &&
                   colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(1))), 255, 0, 255);
        },
        60);
    ASSERT_FALSE(tiles.rgb.empty()) << "the two tiles never showed\n" << run.err();

    kro_e2e::click(canvas, at.x(set.play_x()), at.y(set.play_y()));
    const picture played = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(kro_e2e::track_picture(p, at, 2, 1), 255, 0, 0); }, 60);
    ASSERT_FALSE(played.rgb.empty()) << "play did not load the first patch onto track 2\n" << run.err();
    EXPECT_FALSE(colour_near(kro_e2e::track_picture(played, at, 2, 0), 255, 0, 0));

    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    const std::string written = kro_test::read_file(work() + "/.lastset.krs");
    EXPECT_EQ(kro_e2e::count_of(written, "<KroventisPatch_V2_0 "), 2u) << written;
    EXPECT_NE(written.find("<Environment>"), std::string::npos);
    // Each patch whole: its title, its clip's movie, its layer, its fade-in
    // mode as it was stored (it names no wipe mode) and its preview.
    TiXmlDocument document;
    ASSERT_TRUE(document.Parse(written.c_str())) << written;
    const TiXmlElement *patch = document.RootElement()->FirstChildElement("KroventisPatch_V2_0");
    for (const auto &[title, movie] : {std::pair<std::string, std::string>{"Red", red}, {"Blue", blue}}) {
        SCOPED_TRACE(title);
        ASSERT_NE(patch, nullptr);
        EXPECT_STREQ(patch->Attribute("title"), title.c_str());
        EXPECT_STREQ(patch->Attribute("fade_in_mode"), "none");
        const TiXmlElement *track = patch->FirstChildElement("Track");
        ASSERT_NE(track, nullptr);
        const TiXmlElement *clip = track->FirstChildElement("Clip");
        ASSERT_NE(clip, nullptr);
        EXPECT_STREQ(clip->Attribute("movie"), movie.c_str());
        const TiXmlElement *layer = track->FirstChildElement("Layer");
        ASSERT_NE(layer, nullptr);
        EXPECT_STREQ(layer->Attribute("positioninstack"), "0");
        const TiXmlElement *preview = track->FirstChildElement("PreviewPic");
        ASSERT_NE(preview, nullptr);
        EXPECT_GT(std::string(preview->Attribute("data") ? preview->Attribute("data") : "").size(), 100u);
        patch = patch->NextSiblingElement("KroventisPatch_V2_0");
    }
    EXPECT_EQ(kro_e2e::count_of(run.err(), "fade_in_mode \"none\" names no wipe mode"), 2u) << "once a patch";

    // Started again on what it wrote: the same two tiles, and play loads the
    // first patch.
    kro_e2e::program_run again(work(), resources());
    const x_window second = kro_e2e::wait_for_canvas(again, 120);
    ASSERT_FALSE(second.id.empty()) << again.err();
    const units at2(second);
    const set_geometry set2(second);
    EXPECT_FALSE(kro_e2e::wait_for(
                     again, second,
                     [&](const picture &p) {
                         return colour_near(p.pixel(at2.x(set2.tile_x()), at2.y(set2.tile_y(0))), 0, 255, 0) &&
                                colour_near(p.pixel(at2.x(set2.tile_x()), at2.y(set2.tile_y(1))), 255, 0, 255);
                     },
                     60)
                     .rgb.empty())
        << "the written set's tiles never showed\n" << again.err();
    kro_e2e::click(second, at2.x(set2.play_x()), at2.y(set2.play_y()));
    EXPECT_FALSE(kro_e2e::wait_for(
                     again, second,
                     [&](const picture &p) { return colour_near(kro_e2e::track_picture(p, at2, 2, 1), 255, 0, 0); },
                     60)
                     .rgb.empty())
        << "play did not load the written first patch\n" << again.err();
    EXPECT_EQ(again.stop(SIGTERM, 60), 0) << again.err();
}

TEST_F(SetE2e, ADamagedLastSetIsReportedAndKeptAside)
{
    kro_test::write_file(work() + "/.lastset.krs", "<KroventisSet_V2_0><Environment>");
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    EXPECT_TRUE(run.wait_for_err("Cannot load set: ", 30)) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(kro_test::read_file(work() + "/.lastset.krs.damaged"), "<KroventisSet_V2_0><Environment>");
    EXPECT_NE(kro_test::read_file(work() + "/.lastset.krs").find("<KroventisSet_V2_0>"), std::string::npos);
}

}  // namespace
