// Starts the real program on a packed show file whose preload bank holds a
// red picture in place 1; OSC from outside holds the place's "Trigger" (the
// picture comes onto a layer and goes again) and releases "Add". On an empty
// set a picture dropped on an empty place of the Preload tab shows in its
// preview, its "Trigger" held with the pointer shows it in the output window
// until let go, and a click on the preview opens the place.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

int osc_port() { return 43000 + int(getpid() % 500) * 4; }

using units = kro_e2e::canvas_units;

// Whether track 1's picture in the track manager shows red.
bool track_one_red(const picture &p, const units &at)
{
    return colour_near(kro_e2e::track_picture(p, at, 2, 0), 255, 0, 0);
}

std::string preload_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" defaultshowfile=\"show.kro\"><set width=\"5\" /></misc>"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"1\"><receiving port=\"" + std::to_string(osc_port()) +
           "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class PreloadE2e : public kro_e2e::program_test {
protected:
    PreloadE2e() : program_test(preload_config()) {}

    void send(const std::string &address, float value)
    {
        kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(osc_port()) + " " + address + " f " +
                            std::to_string(value));
    }
};

TEST_F(PreloadE2e, TheShowsPreloadGoesOntoALayerByOsc)
{
    if (!kro_e2e::on_path("oscsend"))
        GTEST_SKIP() << "needs oscsend";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);
    kro_test::write_file(work() + "/set.krs",
                         "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment></KroventisSet_V2_0>");
    kro_test::write_file(work() + "/bank.kropreload",
                         "<kroventis_preload_file version=\"2614\">"
                         "<clipdescription place=\"0\" track_placement_index=\"0\" layer_placement_index=\"1\" "
                         "comment=\"Red\"><Clip movie=\"" + red + "\"><InnerWidget id=\"1\" /></Clip>"
                         "</clipdescription></kroventis_preload_file>");
    ASSERT_TRUE(kro_e2e::pack_zip(work() + "/show.kro", {{"kro_saved.krs", work() + "/set.krs"},
                                                         {"kro_saved.kropreload", work() + "/bank.kropreload"}}));

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const units at(canvas);
    auto layer_shows_red = [&](const picture &p) { return track_one_red(p, at); };
    // The place fills while the Preload tab is drawn; the press repeats
    // until the filled place answers it.
    picture held;
    for (int attempt = 0; attempt < 30 && held.rgb.empty(); ++attempt) {
        send("/kro/preload/1/trigger", 1);
        held = kro_e2e::wait_for(run, canvas, layer_shows_red, 2);
    }
    ASSERT_FALSE(held.rgb.empty()) << "holding Trigger never showed the picture on a layer\n" << run.err();

    send("/kro/preload/1/trigger", 0);
    const picture released =
        kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !layer_shows_red(p); }, 30);
    EXPECT_FALSE(released.rgb.empty()) << "releasing Trigger left the layer\n" << run.err();

    send("/kro/preload/1/add", 0);
    const picture added = kro_e2e::wait_for(run, canvas, layer_shows_red, 30);
    EXPECT_FALSE(added.rgb.empty()) << "Add placed nothing\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

// A rectangle of canvas pixels, x1 and y1 the first inside, x2 and y2 the
// last.
struct pixel_box {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    int width() const { return x2 - x1 + 1; }
    int height() const { return y2 - y1 + 1; }
    int middle_x() const { return (x1 + x2) / 2; }
    int middle_y() const { return (y1 + y2) / 2; }
};

// The frame around the point: from it outwards in each direction up to and
// with the first pixel of another colour than the point's (the frame's
// lines).
pixel_box frame_around(const picture &p, int x, int y)
{
    const colour fill = p.pixel(x, y);
    auto other = [&](int px, int py) {
        const colour c = p.pixel(px, py);
        return std::abs(c.r - fill.r) > 25 || std::abs(c.g - fill.g) > 25 || std::abs(c.b - fill.b) > 25;
    };
    pixel_box box{x, y, x, y};
    while (box.x1 > 0 && !other(box.x1 - 1, y))
        --box.x1;
    while (box.x2 < p.width - 1 && !other(box.x2 + 1, y))
        ++box.x2;
    while (box.y1 > 0 && !other(x, box.y1 - 1))
        --box.y1;
    while (box.y2 < p.height - 1 && !other(x, box.y2 + 1))
        ++box.y2;
    return {box.x1 - 1, box.y1 - 1, box.x2 + 1, box.y2 + 1};
}

// How many pixels inside the box are red, and their bounding box.
int red_within(const picture &p, const pixel_box &within, pixel_box &found)
{
    int n = 0;
    found = {within.x2, within.y2, within.x1, within.y1};
    for (int y = std::max(within.y1, 0); y <= std::min(within.y2, p.height - 1); ++y)
        for (int x = std::max(within.x1, 0); x <= std::min(within.x2, p.width - 1); ++x)
            if (colour_near(p.pixel(x, y), 255, 0, 0)) {
                ++n;
                found.x1 = std::min(found.x1, x);
                found.x2 = std::max(found.x2, x);
                found.y1 = std::min(found.y1, y);
                found.y2 = std::max(found.y2, y);
            }
    return n;
}

int red_within(const picture &p, const pixel_box &within)
{
    pixel_box found;
    return red_within(p, within, found);
}

class PreloadPlaceE2e : public kro_e2e::program_test {
protected:
    PreloadPlaceE2e() : program_test(kro_e2e::with_output_window(kro_e2e::main_canvas_config())) {}
};

TEST_F(PreloadPlaceE2e, APictureDroppedOnAPlaceShowsItsTriggerHoldsItOnTheOutputAndAClickOpensIt)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const units at(canvas);
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    auto output_red = [](const picture &p) { return colour_near(p.pixel(p.width / 2, p.height / 2), 255, 0, 0); };
    // The editor's page: 8.5 units wide, above its tab row (30 to 60 pixels
    // up); the bank fills it.
    const int page_bottom = canvas.height - 1 - 60, half = at.x(8.5 / 2);
    const pixel_box page{0, 0, at.x(8.5) - 1, page_bottom}, left_half{0, 0, half - 1, page_bottom},
        right_half{half, 0, page.x2, page_bottom};

    // Place 2, the middle of the first row of three: the grid spans the
    // page's width less its scroll bar, 3.5 place widths (places 1.1 apart
    // with a tenth before the first), its first row a tenth below the top.
    // The frame around that point is the place's box.
    const double place = 8.3 / 3.5;
    const int guess_x = at.x(1.7 * place), guess_y = int(0.6 * place * at.unit);
    pixel_box box;
    auto place_two_shown = [&](const picture &p) {
        box = frame_around(p, guess_x, guess_y);
        return box.width() > 0.8 * place * at.unit && box.width() < 1.2 * place * at.unit &&
               std::abs(box.height() - box.width()) < 0.1 * box.width();
    };
    // The Preload tab, first of the five along the editor's bottom edge;
    // clicked again while it does not show (it is harmless once shown).
    picture shown;
    for (int attempt = 0; attempt < 3 && shown.rgb.empty(); ++attempt) {
        kro_e2e::click(canvas, at.x(8.5 / 12), canvas.height - 1 - 45);
        shown = kro_e2e::wait_for(run, canvas, place_two_shown, 20);
    }
    ASSERT_FALSE(shown.rgb.empty()) << "the Preload tab showed no empty place 2\n" << run.err();
    EXPECT_EQ(red_within(shown, page), 0);

    // Dropped there, the picture fills the place: its preview, a strip of the
    // place's width and about a third of its height, lies across the middle.
    ASSERT_EQ(source.drop(canvas.id, {red}, box.middle_x(), box.middle_y()), "");
    pixel_box strip;
    shown = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return red_within(p, box, strip) > box.width() * box.height() / 5; },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "the dropped picture never showed in place 2\n" << run.err();
    EXPECT_GT(strip.width(), box.width() * 9 / 10);
    EXPECT_NEAR(strip.height(), box.width() * 0.35, box.height() / 10);
    EXPECT_NEAR(strip.middle_y(), box.middle_y(), box.height() / 10);
    EXPECT_EQ(red_within(shown, page), red_within(shown, box)) << "red outside place 2";
    const picture before = kro_e2e::screenshot(output);
    EXPECT_TRUE(before.rgb.empty() || !output_red(before)) << "the output showed the picture before Trigger";
    EXPECT_FALSE(track_one_red(shown, at));

    // "Trigger", the middle of the five buttons along the box's bottom (a
    // fifth of its width wide, two thirds of that high), holds the picture
    // on a new layer of the active track while pressed: the output shows it
    // at once, and track 1's picture too. A press that was not taken is
    // released and made again (a release with no layer out does nothing).
    const int trigger_x = box.middle_x(), trigger_y = box.y2 - int(0.068 * box.width());
    picture held;
    for (int attempt = 0; attempt < 3 && held.rgb.empty(); ++attempt) {
        if (attempt > 0) {
            kro_e2e::xdotool("mouseup 1");
            pause(500);
        }
        kro_e2e::move_to(canvas, trigger_x, trigger_y);
        pause(300);
        kro_e2e::xdotool("mousedown 1");
        held = kro_e2e::wait_for(run, output, output_red, 20);
    }
    const picture held_canvas =
        kro_e2e::wait_for(run, canvas, [&](const picture &p) { return track_one_red(p, at); }, 30);
    kro_e2e::xdotool("mouseup 1");
    ASSERT_FALSE(held.rgb.empty()) << "holding Trigger never showed the picture in the output\n" << run.err();
    EXPECT_FALSE(held_canvas.rgb.empty()) << "track 1 did not show the held picture";
    const picture released = kro_e2e::wait_for(run, output, [&](const picture &p) { return !output_red(p); }, 30);
    EXPECT_FALSE(released.rgb.empty()) << "letting Trigger go left the picture in the output\n" << run.err();
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return !track_one_red(p, at); }, 30)
                     .rgb.empty())
        << "letting Trigger go left the layer on track 1";

    // A click on the preview opens the place over the grid: the clip's
    // picture fills the left half of the page up to its middle, the embedded
    // layer's controls stand to its right with their orange slider bars.
    pause(600);  // not a double click with the release above
    const int collapsed_red = red_within(shown, box);
    pixel_box picture_box;
    kro_e2e::click(canvas, box.middle_x(), box.middle_y());
    shown = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return red_within(p, left_half, picture_box) > 3 * collapsed_red; },
        30);
    ASSERT_FALSE(shown.rgb.empty()) << "a click on the preview did not open the place\n" << run.err();
    EXPECT_GE(picture_box.x2, half - 3);
    EXPECT_GT(picture_box.width(), half / 3);
    int orange = 0;
    for (int y = right_half.y1; y <= right_half.y2; ++y)
        for (int x = right_half.x1; x <= right_half.x2; ++x)
            orange += colour_near(shown.pixel(x, y), 255, 160, 0) ? 1 : 0;
    EXPECT_GT(orange, 0) << "the layer's sliders are not beside the open place";

    // "Close Preview" at the top right: the clip, 4 of its units wide and its
    // picture as wide, ends at the page's middle; the button, 2 units wide
    // and a quarter high, ends a quarter unit before twice the clip's width
    // and half a unit below the page's top. Closed, the grid shows again
    // with the picture in place 2 only.
    const double clip_unit = picture_box.width() / 4.0;
    kro_e2e::click(canvas, half + int(2.75 * clip_unit), int(0.375 * clip_unit));
    shown = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) {
            const int in_place = red_within(p, box);
            return in_place > box.width() * box.height() / 5 && red_within(p, page) == in_place;
        },
        30);
    EXPECT_FALSE(shown.rgb.empty()) << "Close Preview did not bring the grid back\n" << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

}  // namespace
