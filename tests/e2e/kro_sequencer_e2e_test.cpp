// Starts the real program with a red picture's patch in the set: on the
// "Sequencer" tab the patch dragged onto a timeline's drop target loads the
// picture and makes a sequence that scales it along its curve while the
// timeline plays; OSC from 127.0.0.1 flattens the curve to 0 and the output
// goes black.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/kro_base64.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;
using units = kro_e2e::canvas_units;

const int out_width = 64, out_height = 48;

int osc_port() { return 43000 + int(getpid() % 500) * 4; }

std::string sequencer_config()
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /><editor last_active_tab=\"3\" /></misc>"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" + std::to_string(out_height) +
           "\" posX=\"" + std::to_string(width - 70) + "\" posY=\"" + std::to_string(height - 60) + "\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// How many pixels of the picture are red.
size_t red_pixels(const picture &p)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        if (uint8_t(p.rgb[i]) > 128 && uint8_t(p.rgb[i + 1]) < 80 && uint8_t(p.rgb[i + 2]) < 80)
            ++n;
    return n;
}

class SequencerE2e : public kro_e2e::program_test {
protected:
    SequencerE2e() : program_test(sequencer_config()) {}
};

}  // namespace

TEST_F(SequencerE2e, ADroppedPatchScalesItsPictureAlongTheCurveAndOscFlattensIt)
{
    ASSERT_TRUE(kro_e2e::on_path("xdotool"));
    ASSERT_TRUE(kro_e2e::on_path("oscsend"));
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    const std::string preview = make_picture("p0.jpg", "rgb(0,255,0)", 256, 256);
    kro_test::write_file(work() + "/.lastset.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>"
                         "<KroventisPatch_V2_0 fade_in_mode=\"none\" fade_in_time=\"0\" keep_running=\"0\" "
                         "title=\"Red\"><Track><Clip movie=\"" + red + "\"><InnerWidget id=\"1\" /></Clip>"
                         "<Layer clipid=\"000001\" positioninstack=\"0\" />"
                         "<PreviewPic data=\"" + base64_encode(kro_test::read_file(preview)) + "\" /></Track>"
                         "</KroventisPatch_V2_0></KroventisSet_V2_0>");

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 60);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const units at(canvas);
    const kro_e2e::set_geometry set(canvas);
    const picture tile = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return colour_near(p.pixel(at.x(set.tile_x()), at.y(set.tile_y(0))), 0, 255, 0); },
        60);
    ASSERT_FALSE(tile.rgb.empty()) << "the patch tile never showed\n" << run.err();

    // The editor is 8.5 units wide; its tab row (six tabs) stands on the
    // bottom-left panel, p high each; the page above it is 34 x 34 units.
    const double p = 30.0 * 17.0 / canvas.width;
    const double page_x = 8.5 / 34, page_y = (at.top - 2 * p) / 34;
    auto page = [&](double x, double y) { return std::pair{at.x(x * page_x), at.y(2 * p + y * page_y)}; };
    kro_e2e::click(canvas, at.x(8.5 / 6 * 5.5), at.y(p + p / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The timeline's top-left corner stands at (1, 32.9); its drop target
    // 9.5 to 13.5 units below it, across its width.
    const auto [drop_x, drop_y] = page(17, 32.9 - 11.5);
    kro_e2e::move_to(canvas, at.x(set.tile_x()), at.y(set.tile_y(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kro_e2e::xdotool("mousedown 1");
    const int from_x = at.x(set.tile_x()), from_y = at.y(set.tile_y(0));
    for (int i = 1; i <= 10; ++i) {
        kro_e2e::move_to(canvas, from_x + (drop_x - from_x) * i / 10, from_y + (drop_y - from_y) * i / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kro_e2e::xdotool("mouseup 1");

    // The drop makes the active container: its orange box shows below its
    // sequence, 17.7 to 18.2 units under the timeline's top.
    const auto [box_x, box_y] = page(20, 32.9 - 17.95);
    const picture made = kro_e2e::wait_for(
        run, canvas, [&](const picture &shot) { return colour_near(shot.pixel(box_x, box_y), 250, 120, 0); }, 60);
    ASSERT_FALSE(made.rgb.empty()) << "the drop made no sequence container\n" << run.err();
    // The picture is loaded; the new sequence holds it at the curve's start
    // (scale 0) while stopped.
    const picture held = kro_e2e::wait_for(run, output, [](const picture &shot) { return shot.all_black(); }, 60);
    ASSERT_FALSE(held.rgb.empty()) << "the stopped sequence did not hold the scale at 0\n" << run.err();

    // Play: the repeating curve grows the picture from nothing to five times
    // its size every quarter of the 8 s timeline.
    const auto [play_x, play_y] = page(1 + 1.5, 32.9 - 0.5);
    kro_e2e::click(canvas, play_x, play_y);
    const size_t all = size_t(out_width) * out_height;
    const picture partly = kro_e2e::wait_for(
        run, output, [&](const picture &shot) { return red_pixels(shot) > 0 && red_pixels(shot) < all; }, 60);
    EXPECT_FALSE(partly.rgb.empty()) << "the picture never showed small\n" << run.err();
    const picture grown = kro_e2e::wait_for(run, output, [&](const picture &shot) { return red_pixels(shot) == all; }, 60);
    EXPECT_FALSE(grown.rgb.empty()) << "the picture never filled the output\n" << run.err();

    // All four points to 0 over OSC: the scale stays 0 and the output black.
    for (int n = 1; n <= 4; ++n)
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) +
                            " /kro/sequencer/timeline/active/sequence_container/active/sequence/active/pivot/" +
                            std::to_string(n) + "/yposition f 0");
    int black_in_a_row = 0;
    const picture flat = kro_e2e::wait_for(
        run, output,
        [&](const picture &shot) {
            black_in_a_row = shot.all_black() ? black_in_a_row + 1 : 0;
            return black_in_a_row >= 5;
        },
        60);
    EXPECT_FALSE(flat.rgb.empty()) << "the flattened curve still showed the picture\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
