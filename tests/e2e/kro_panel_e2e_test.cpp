// Starts the real program under the X server of $DISPLAY and works the
// bottom-left panel's sliders with the pointer, as an operator would: a drag
// moves a slider's bar and nothing outside the panel, and a Shift-drop of one
// band slider on another links them, so that moving the first moves both;
// the link's formula, typed into the expression editor that a double click
// on the link's label opens, decides which way the second one moves.
// Against a JACK server whose input plays a click track, the band bars rise
// and fall back when the player stops; without a server the program runs on
// its stopwatch clock.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "kro_e2e_support.h"
#include "kro_test_jack.h"
#include "kro_test_support.h"

using kro_e2e::picture;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

// The panel's layout in canvas pixels: 17 UI units across, the panel 30
// pixels high at the bottom, its band row right to left from its right edge
// (0.1 margin, the beat slider 0.5 wide and 0.1 gap, 17 sliders 0.15 wide,
// 0.1 gap), each slider 0.1 units from the panel's bottom and top.
struct panel_layout {
    double unit;
    int canvas_height;
    explicit panel_layout(const x_window &canvas) : unit(canvas.width / 17.0), canvas_height(canvas.height) {}
    double slider_left(int k) const { return (8.5 - 0.1 - 0.6 - (17 * 0.15 + 0.1) + 0.15 * k) * unit; }
    // The beat slider, 0.5 units wide, right of the band row.
    double beat_left() const { return (8.5 - 0.1 - 0.6) * unit; }
    int centre_x(int k) const { return int(slider_left(k) + 0.075 * unit); }
    // Window rows (from the top) of a height fraction of a slider.
    int row_at(double fraction) const
    {
        const double bottom = 0.1 * unit, top = 30 - 0.1 * unit;
        return canvas_height - 1 - int(bottom + (top - bottom) * fraction);
    }
    // The inside of slider k, a pixel clear of its outline.
    std::string inside(const picture &p, int k) const
    {
        const int x0 = int(slider_left(k)) + 2, x1 = int(slider_left(k) + 0.15 * unit) - 1;
        return p.region(x0, row_at(1) + 2, x1, row_at(0) - 1);
    }
    std::string beat_inside(const picture &p) const
    {
        return p.region(int(beat_left()) + 2, row_at(1) + 2, int(beat_left() + 0.5 * unit) - 1, row_at(0) - 1);
    }
    // Rows of orange bar in the middle column of slider k.
    int bar_rows(const picture &p, int k) const
    {
        int rows = 0;
        for (int y = row_at(1); y <= row_at(0); ++y) {
            const kro_e2e::colour c = p.pixel(centre_x(k), y);
            rows += c.r > 200 && c.g > 120 && c.g < 200 && c.b < 80;
        }
        return rows;
    }
    int full_rows() const { return row_at(0) - row_at(1) + 1; }
    // The same for each band slider, summed.
    int band_bar_rows(const picture &p) const
    {
        int rows = 0;
        for (int k = 1; k <= 16; ++k)
            rows += bar_rows(p, k);
        return rows;
    }
    // A point of the label of the route from slider a to slider b: the label
    // is 2 units wide and 1 high, from halfway between the sliders' left
    // edges and from their bottom edge (10 pixels up at least); the point is
    // in its lower left, clear of the buttons along its top.
    int label_x(int a, int b) const { return int((slider_left(a) + slider_left(b)) / 2 + 0.4 * unit); }
    int label_y() const { return canvas_height - 1 - int(std::max(10.0, 0.1 * unit) + 0.3 * unit); }
};

class PanelE2e : public kro_e2e::program_test {
protected:
    explicit PanelE2e(std::string config_text = kro_e2e::main_canvas_config()) : program_test(std::move(config_text))
    {
    }

    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        if (!kro_e2e::on_path("xdotool"))
            GTEST_SKIP() << "needs xdotool";
        run = std::make_unique<kro_e2e::program_run>(work(), resources());
        canvas = kro_e2e::wait_for_canvas(*run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run->err();
    }
    void TearDown() override
    {
        xdotool("mouseup 1");
        xdotool("keyup shift");
        run.reset();
    }

    // Drops slider a on slider b with Shift held, which links them.
    void shift_drop(const panel_layout &layout, int a, int b)
    {
        xdotool("keydown shift");
        drag(layout.centre_x(a), 0.5, layout.centre_x(b), 0.5, layout);
        // The program asks for the Shift key's state when it handles the
        // release, which on a busy machine comes late.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        xdotool("keyup shift");
    }

    // Only pictures at the size the layout was worked out for count.
    picture wait_for(const std::function<bool(const picture &)> &condition, int seconds)
    {
        return kro_e2e::wait_for(
            *run, canvas,
            [&](const picture &p) { return p.width == canvas.width && p.height == canvas.height && condition(p); },
            seconds);
    }

    // A picture after the slider's drawing has stopped changing.
    picture settled(const panel_layout &layout, int k)
    {
        std::string last;
        return wait_for(
            [&](const picture &p) {
                const std::string now = layout.inside(p, k);
                const bool same = now == last && !picture::black(now);
                last = now;
                return same;
            },
            30);
    }

    // Presses on slider k at one height fraction, drags in small steps to
    // another x and height, and releases there.
    void drag(int from_x, double from_fraction, int to_x, double to_fraction, const panel_layout &layout)
    {
        kro_e2e::move_to(canvas, from_x, layout.row_at(from_fraction));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("mousedown 1");
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps;
            const int x = int(from_x + (to_x - from_x) * t);
            kro_e2e::move_to(canvas, x, layout.row_at(from_fraction + (to_fraction - from_fraction) * t));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a frame or two under the last position
        xdotool("mouseup 1");
    }

    void double_click(int x, int y)
    {
        kro_e2e::move_to(canvas, x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("click --repeat 2 --delay 120 1");
    }

    // Shift-drops slider a on slider b, shows a's routes with a double click
    // and double-clicks the new route's label: the "Expression Editor" that
    // opens, focused with its text selected. What went wrong, or "".
    std::string open_new_route_editor(const panel_layout &layout, int a, int b, x_window &editor)
    {
        shift_drop(layout, a, b);
        const picture linked = settled(layout, b);
        const int x = layout.label_x(a, b), y = layout.label_y();
        double_click(layout.centre_x(a), layout.row_at(0.5));
        auto near_label = [&](const picture &p) { return p.region(x - 4, y - 4, x + 4, y + 4); };
        const picture shown = wait_for([&](const picture &p) { return near_label(p) != near_label(linked); }, 30);
        if (shown.rgb.empty())
            return "the route's label did not show";
        double_click(x, y);
        editor = kro_e2e::wait_for_window(*run, "Expression Editor", 60);
        if (editor.id.empty())
            return "the expression editor did not open";
        xdotool("windowfocus --sync " + editor.id);
        xdotool("key --clearmodifiers ctrl+a");
        return "";
    }

    // Shift-drops slider a on slider b, shows a's routes with a double click,
    // double-clicks the new route's label, types the text into the
    // "Expression Editor" that opens and closes it with the key; then hides
    // the routes again, so that the label leaves the sliders' bars. What went
    // wrong, or "".
    std::string edit_new_route(const panel_layout &layout, int a, int b, const std::string &text,
                               const std::string &closing_key)
    {
        x_window editor;
        const std::string failed = open_new_route_editor(layout, a, b, editor);
        if (!failed.empty())
            return failed;
        xdotool("type --delay 40 '" + text + "'");
        xdotool("key --clearmodifiers " + closing_key);
        if (!closed(editor, 30))
            return "the expression editor did not close";
        double_click(layout.centre_x(a), layout.row_at(0.5));
        return "";
    }

    // The dialog's place in the configuration the program saves at its end.
    TiXmlElement saved_route_dialog_place()
    {
        EXPECT_EQ(run->stop(SIGTERM, 60), 0) << run->err();
        TiXmlDocument saved;
        EXPECT_TRUE(saved.LoadFile(config("config.xml").c_str()));
        TiXmlHandle root(saved.RootElement());
        const TiXmlElement *place =
            root.FirstChildElement("Configuration0").FirstChildElement("dialogroute").ToElement();
        return place ? *place : TiXmlElement("none");
    }

    // Waits until the window is gone from the screen.
    bool closed(const x_window &window, int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (!kro_e2e::viewable(window.id))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Takes slider a to the top and then to the bottom (each drag from its
    // middle: a press near its top edge grabs the edge): true when slider b
    // went along the same way (same) or the other way, with a picture of both.
    bool follows(const panel_layout &layout, int a, int b, bool same)
    {
        const int full = layout.full_rows();
        auto high = [&](const picture &p, int k) { return layout.bar_rows(p, k) >= full * 7 / 10; };
        auto low = [&](const picture &p, int k) { return layout.bar_rows(p, k) <= full * 3 / 10; };
        drag(layout.centre_x(a), 0.5, layout.centre_x(a), 0.97, layout);
        const picture up =
            wait_for([&](const picture &p) { return high(p, a) && (same ? high(p, b) : low(p, b)); }, 30);
        drag(layout.centre_x(a), 0.5, layout.centre_x(a), 0.03, layout);
        const picture down =
            wait_for([&](const picture &p) { return low(p, a) && (same ? low(p, b) : high(p, b)); }, 30);
        return !up.rgb.empty() && !down.rgb.empty();
    }

    std::unique_ptr<kro_e2e::program_run> run;
    x_window canvas;
};

}  // namespace

TEST_F(PanelE2e, DraggingABandSliderMovesItsBarAndNothingOutsideThePanel)
{
    const panel_layout layout(canvas);
    const int band = 3;
    const picture before = settled(layout, band);
    ASSERT_FALSE(before.rgb.empty()) << "the panel's sliders were never drawn\n" << run->err();

    drag(layout.centre_x(band), 0.1, layout.centre_x(band), 0.9, layout);
    const picture after =
        wait_for([&](const picture &p) { return layout.inside(p, band) != layout.inside(before, band); }, 20);
    ASSERT_FALSE(after.rgb.empty()) << "the slider's bar did not move";

    // Everything above the panel's 30 pixels is as it was, but for the top
    // right quarter, where the output stage's clocks tick: the stage spans
    // from 8.5 units across down to 2.5 units above the canvas's middle.
    const int above = canvas.height - 30;
    const double unit = canvas.width / 17.0;
    const int stage_left = int(8.5 * unit), stage_bottom = int(canvas.height / 2.0 - 2.5 * unit) + 1;
    EXPECT_EQ(after.region(0, 0, stage_left, stage_bottom), before.region(0, 0, stage_left, stage_bottom));
    EXPECT_EQ(after.region(0, stage_bottom, canvas.width, above), before.region(0, stage_bottom, canvas.width, above));
    ASSERT_TRUE(run->running()) << run->err();
}

TEST_F(PanelE2e, AShiftDropOfOneSliderOnAnotherLinksThem)
{
    const panel_layout layout(canvas);
    const int a = 2, b = 10;
    ASSERT_FALSE(settled(layout, b).rgb.empty()) << run->err();

    shift_drop(layout, a, b);

    // Slider A now sits near the middle; taking it to the top takes B along.
    const picture linked = settled(layout, b);
    ASSERT_FALSE(linked.rgb.empty());
    drag(layout.centre_x(a), 0.5, layout.centre_x(a), 0.95, layout);
    const picture moved =
        wait_for([&](const picture &p) { return layout.inside(p, b) != layout.inside(linked, b); }, 20);
    EXPECT_FALSE(moved.rgb.empty()) << "slider B did not follow slider A";
    ASSERT_TRUE(run->running()) << run->err();
}

TEST_F(PanelE2e, AFormulaTypedInTheRouteEditorMovesTheTargetTheOtherWay)
{
    const panel_layout layout(canvas);
    const int a = 2, b = 10;  // the route's label then covers neither slider's middle
    ASSERT_FALSE(settled(layout, b).rgb.empty()) << run->err();
    const std::string failed = edit_new_route(layout, a, b, "1.0 - x", "alt+o");  // OK
    ASSERT_EQ(failed, "") << run->err();
    EXPECT_TRUE(follows(layout, a, b, false)) << "slider B did not move against slider A\n" << run->err();
    const TiXmlElement place = saved_route_dialog_place();
    EXPECT_NE(place.Attribute("posx"), nullptr);
    EXPECT_NE(place.Attribute("posy"), nullptr);
}

namespace {

// Without the live check a cancelled edit leaves the route as it was.
std::string live_check_off_config()
{
    std::string text = kro_e2e::main_canvas_config();
    text.insert(text.find("</Configuration0>"), "<routeediting updatewhiletyping=\"0\" />");
    return text;
}

class PanelLiveCheckOffE2e : public PanelE2e {
protected:
    PanelLiveCheckOffE2e() : PanelE2e(live_check_off_config()) {}
};

}  // namespace

TEST_F(PanelLiveCheckOffE2e, ACancelledEditKeepsTheRoutesFormula)
{
    const panel_layout layout(canvas);
    const int a = 2, b = 10;
    ASSERT_FALSE(settled(layout, b).rgb.empty()) << run->err();
    const std::string failed = edit_new_route(layout, a, b, "1.0 - x", "Escape");  // Cancel
    ASSERT_EQ(failed, "") << run->err();
    EXPECT_TRUE(follows(layout, a, b, true)) << "slider B no longer follows slider A\n" << run->err();
    // Read, so with its default written back, but not stored.
    EXPECT_STREQ(saved_route_dialog_place().Attribute("posx"), "50");
}

namespace {

int movie_osc_port() { return 25400 + int(getpid() % 200) * 2; }

// The panel's program with an output window and OSC, which opens a movie
// on the output as a show controller would.
std::string movie_config()
{
    std::string text = kro_e2e::with_output_window_size(kro_e2e::with_output_window(kro_e2e::main_canvas_config()),
                                                        160, 90);
    text.insert(text.find("</Configuration0>"),
                "<osc receive=\"1\"><load_folders string_array_count=\"1\" item_0=\"movies\" />"
                "<receiving port=\"" +
                    std::to_string(movie_osc_port()) +
                    "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" /></osc>");
    return text;
}

class PanelMovieE2e : public PanelE2e {
protected:
    PanelMovieE2e() : PanelE2e(movie_config()) {}
};

}  // namespace

TEST_F(PanelMovieE2e, TypingALongFormulaNeverStopsTheMovieOnTheOutput)
{
    if (!kro_e2e::on_path("oscsend") || !kro_e2e::on_path("ffmpeg"))
        GTEST_SKIP() << "needs liblo-tools and ffmpeg";
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + work() + "/movies'"), 0);
    ASSERT_TRUE(kro_e2e::make_numbered_movie(work() + "/movies/numbers.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25",
                                             160, 90));
    const x_window output = kro_e2e::wait_for_window(*run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run->err();
    int shown = -1;
    const picture playing = kro_e2e::wait_for(
        *run, output,
        [&](const picture &p) {
            kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(movie_osc_port()) +
                                " /kro/fixture/1 ss load movies/numbers.mp4");
            const int n = kro_e2e::shown_number(p);
            const bool moved = n > 0 && shown > 0 && n != shown;
            shown = n;
            return moved;
        },
        90);
    ASSERT_FALSE(playing.rgb.empty()) << "the movie did not play\n" << run->err();

    const panel_layout layout(canvas);
    x_window editor;
    ASSERT_EQ(open_new_route_editor(layout, 2, 10, editor), "") << run->err();
    // 1,500 brackets around x, each closed by "+0)": 6,001 characters.
    std::string formula;
    for (int i = 0; i < 1500; ++i)
        formula += "(";
    formula += "x";
    for (int i = 0; i < 1500; ++i)
        formula += "+0)";
    ASSERT_EQ(formula.size(), 6001u);
    kro_test::write_file(work() + "/formula.txt", formula);

    kro_test::write_file(work() + "/type.sh",
                         "xdotool type --delay 12 --file '" + work() + "/formula.txt'\necho typed\n");
    kro_e2e::background_process typing("/bin/sh '" + work() + "/type.sh'", work() + "/typing.txt");
    // While the keys arrive the output goes on: screenshots 300 ms apart
    // differ (a still pair may be the machine's, two in a row never).
    int pictures = 0, still = 0, still_in_a_row = 0, longest_still = 0;
    std::string last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (typing.out().find("typed") == std::string::npos && std::chrono::steady_clock::now() < until) {
        const picture p = kro_e2e::screenshot(output);
        if (!p.rgb.empty()) {
            ++pictures;
            const bool same = p.rgb == last;
            still += same;
            still_in_a_row = same ? still_in_a_row + 1 : 0;
            longest_still = std::max(longest_still, still_in_a_row);
            last = p.rgb;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_NE(typing.out().find("typed"), std::string::npos) << "the typing did not end";
    EXPECT_GE(pictures, 10);
    EXPECT_LE(longest_still, 1) << still << " still pairs of " << pictures << "\n" << run->err();
    // Whether the output kept its full rate meanwhile depends on what else
    // the machine runs; that it kept moving is what the typing must not stop.
    EXPECT_TRUE(run->running()) << run->err();
    xdotool("key --clearmodifiers Escape");
    EXPECT_TRUE(closed(editor, 30));
}

namespace {

// The program with the tempo from taps (60 beats a minute until tapped), so
// that the beat slider moves with the show clock.
std::string audio_config()
{
    std::string text = kro_e2e::main_canvas_config();
    text.insert(text.find("</Configuration0>"), "<generators beatdetectiontype=\"1\" />");
    return text;
}

class AudioE2e : public kro_e2e::program_test {
protected:
    AudioE2e() : program_test(audio_config()) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        if (!kro_test::jack_tools_present())
            GTEST_SKIP() << "needs jackd, jack-tools and sox (scripts/install-deps)";
    }
    void start_program()
    {
        run = std::make_unique<kro_e2e::program_run>(work(), resources());
        canvas = kro_e2e::wait_for_canvas(*run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run->err();
    }
    picture wait_for(const std::function<bool(const picture &)> &condition, int seconds)
    {
        return kro_e2e::wait_for(
            *run, canvas,
            [&](const picture &p) { return p.width == canvas.width && p.height == canvas.height && condition(p); },
            seconds);
    }

    std::unique_ptr<kro_e2e::program_run> run;
    x_window canvas;
};

}  // namespace

TEST_F(AudioE2e, BandBarsRiseWithAClickTrackOnTheInputAndFallBackWhenItStops)
{
    kro_test::jack_server server(48000);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    start_program();
    const panel_layout layout(canvas);
    ASSERT_TRUE(kro_test::wait_for_jack_port("PortAudio:in_0", 60)) << run->err();

    // The silent input: every bar falls to nothing.
    const picture silent = wait_for([&](const picture &p) { return layout.band_bar_rows(p) == 0; }, 60);
    ASSERT_FALSE(silent.rgb.empty()) << "the band bars did not fall on a silent input\n" << run->err();

    kro_test::temp_dir folder("kro_click");
    kro_test::jack_player player(kro_test::make_click_track(folder.path(), 120, 48000, 40), "PortAudio:in_0");
    ASSERT_TRUE(player.connected());
    const picture loud = wait_for([&](const picture &p) { return layout.band_bar_rows(p) > 16; }, 30);
    EXPECT_FALSE(loud.rgb.empty()) << "the band bars did not rise";

    player.stop();
    const picture quiet = wait_for([&](const picture &p) { return layout.band_bar_rows(p) == 0; }, 30);
    EXPECT_FALSE(quiet.rgb.empty()) << "the band bars did not fall back";

    ASSERT_EQ(run->stop(SIGTERM, 60), 0) << run->err();
    const std::string saved = kro_test::read_file(config("config.xml"));
    EXPECT_NE(saved.find("samplerate=\"48000\""), std::string::npos) << saved;
    EXPECT_EQ(run->err().find("A002"), std::string::npos);
}

TEST_F(AudioE2e, WithoutAServerTheProgramLogsA002AndRunsOnItsStopwatch)
{
    // A server name nobody runs, and no client may start one.
    setenv("JACK_DEFAULT_SERVER", ("kro_none_" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    start_program();
    unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_TRUE(run->wait_for_err("A002: No default audio.", 60)) << run->err();

    // At 60 beats a minute the beat slider's bar moves with the clock.
    const panel_layout layout(canvas);
    const picture first = wait_for([&](const picture &p) { return !picture::black(layout.beat_inside(p)); }, 60);
    ASSERT_FALSE(first.rgb.empty()) << run->err();
    const picture later =
        wait_for([&](const picture &p) { return layout.beat_inside(p) != layout.beat_inside(first); }, 20);
    EXPECT_FALSE(later.rgb.empty()) << "the show clock does not run";
    ASSERT_TRUE(run->running()) << run->err();
}
