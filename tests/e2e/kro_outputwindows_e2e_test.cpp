// The output windows settings (Ctrl+4) worked from the keyboard in the real
// program: "do!" moves and sizes the output window at once, OK keeps the
// values for the next start, and removing the window decoration asks for the
// restart that brings the output window back without one; a small rendering
// size shows stretched over the window.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::program_run;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

struct geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const geometry &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// Where the X server has the window: its client area's absolute corner and size.
geometry window_geometry(const std::string &id)
{
    const std::string text = kro_e2e::command_output("xwininfo -id " + id);
    geometry g;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")))
        g.x = std::stoi(m[1].str());
    if (std::regex_search(text, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))")))
        g.y = std::stoi(m[1].str());
    if (std::regex_search(text, m, std::regex(R"(Width:\s+(\d+))")))
        g.width = std::stoi(m[1].str());
    if (std::regex_search(text, m, std::regex(R"(Height:\s+(\d+))")))
        g.height = std::stoi(m[1].str());
    return g;
}

std::string describe(const geometry &g)
{
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height);
}

// Whether the window's Motif hints (flags, functions, decorations, ...) ask
// for no decoration at all: the flag "decorations" (2) set, decorations 0.
bool undecorated(const std::string &xprop_output)
{
    std::smatch m;
    if (!std::regex_search(xprop_output, m, std::regex(R"(= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+))")))
        return false;
    return (std::stoul(m[1].str(), nullptr, 16) & 2) != 0 && std::stoul(m[3].str(), nullptr, 16) == 0;
}

// The mean difference of neighbouring pixels along row y (the three
// channels summed): large for noise shown pixel for pixel, small where a
// smaller picture is stretched over the window.
double roughness(const kro_e2e::picture &p, int y, int from = 0, int to = -1)
{
    if (to < 0)
        to = p.width - 1;
    long sum = 0;
    for (int x = from + 1; x <= to; ++x) {
        const kro_e2e::colour a = p.pixel(x - 1, y), b = p.pixel(x, y);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
    return double(sum) / std::max(to - from, 1);
}

// The page "Window Output" from the keyboard: Ctrl+PageDown from "Window
// UI" leaves the focus on its first control; Tab goes from control to
// control in the page's order, then to OK.
enum output_page_stop {
    open_output_window = 1,
    remove_decoration,
    output_width,
    output_height,
    output_x,
    output_y,
    do_button,
    different_rendersize,
    render_width,
    render_height,
    ok_button,
};

class OutputWindowsE2e : public kro_e2e::program_test {
protected:
    OutputWindowsE2e() : program_test(kro_e2e::with_output_window(kro_e2e::main_canvas_config())) {}

    std::string stored() const { return kro_test::read_file(config("config.xml")); }
    // The opening tag of the first element called name in config.xml.
    std::string tag(const std::string &name) const
    {
        const std::string text = stored();
        const size_t at = text.find("<" + name + " ");
        return at == std::string::npos ? "" : text.substr(at, text.find('>', at) - at);
    }

    // Ctrl+4 over the canvas, then to the page "Window Output".
    static x_window open_output_page(program_run &run, const x_window &canvas)
    {
        xdotool("windowfocus --sync " + canvas.id);
        xdotool("key --clearmodifiers ctrl+4");
        const x_window dialog = kro_e2e::wait_for_window_starting(run, "Windows Startup Misc", 60);
        if (!dialog.id.empty()) {
            xdotool("windowfocus --sync " + dialog.id);
            xdotool("key ctrl+Next");
            at = open_output_window;
        }
        return dialog;
    }
    // Tabs on to the stop.
    static void tab_to(output_page_stop stop)
    {
        for (; at < stop; ++at)
            xdotool("key Tab");
    }
    static void type_number(output_page_stop stop, int value)
    {
        tab_to(stop);
        xdotool("key ctrl+a");
        xdotool("type --delay 20 " + std::to_string(value));
    }

    // Size and position typed into the first two rows, then "do!".
    static void type_geometry_and_do(const geometry &g)
    {
        type_number(output_width, g.width);
        type_number(output_height, g.height);
        type_number(output_x, g.x);
        type_number(output_y, g.y);
        tab_to(do_button);
        xdotool("key space");
    }

    // "Different Rendering Size" ticked, its size typed, then OK.
    static void type_render_size_and_ok(int width, int height)
    {
        tab_to(different_rendersize);
        xdotool("key space");
        type_number(render_width, width);
        type_number(render_height, height);
        tab_to(ok_button);
        xdotool("key space");
    }

    static inline int at = 0;
};

}  // namespace

TEST_F(OutputWindowsE2e, DoMovesTheOutputWindowAtOnceAndOkKeepsItForTheNextStart)
{
    const geometry moved{200, 150, 400, 300};
    {
        program_run run(work(), resources());
        const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
        ASSERT_FALSE(output.id.empty()) << run.err();
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();

        const x_window dialog = open_output_page(run, canvas);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        type_geometry_and_do(moved);
        EXPECT_TRUE(kro_test::wait_until([&] { return window_geometry(output.id) == moved; }, 30))
            << describe(window_geometry(output.id));
        EXPECT_EQ(tag("out").find("posX=\"200\""), std::string::npos) << "nothing stored yet";

        type_render_size_and_ok(64, 36);
        EXPECT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 60));
        EXPECT_TRUE(kro_e2e::wait_for_window_starting(run, "Kroventis: ", 2).id.empty()) << "no restart question";
        ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    const std::string out = tag("out");
    for (const char *value : {"posX=\"200\"", "posY=\"150\"", "sizeX=\"400\"", "sizeY=\"300\"",
                              "use_different_rendersize=\"1\"", "rendersizeX=\"64\"", "rendersizeY=\"36\""})
        EXPECT_NE(out.find(value), std::string::npos) << value << " in " << out;

    program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    EXPECT_TRUE(kro_test::wait_until([&] { return window_geometry(output.id) == moved; }, 30))
        << describe(window_geometry(output.id));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(OutputWindowsE2e, RemovingTheDecorationAsksForARestartAndTheNextStartHasNone)
{
    {
        program_run run(work(), resources());
        const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
        ASSERT_FALSE(output.id.empty()) << run.err();
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const std::string decorated = kro_e2e::command_output("xprop -id " + output.id + " _MOTIF_WM_HINTS");

        const x_window dialog = open_output_page(run, canvas);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        tab_to(remove_decoration);
        xdotool("key space");
        // The render size's fields are disabled: Tab passes them by.
        tab_to(different_rendersize);
        xdotool("key Tab space");
        const x_window question = kro_e2e::wait_for_window(run, "Kroventis: Please restart", 60);
        ASSERT_FALSE(question.id.empty()) << run.err();
        xdotool("windowfocus --sync " + question.id);
        xdotool("key Return");  // Yes
        const x_window shutdown = kro_e2e::wait_for_window(run, "Kroventis: Shutdown", 60);
        ASSERT_FALSE(shutdown.id.empty()) << run.err();
        xdotool("windowfocus --sync " + shutdown.id);
        xdotool("key Return");  // Yes
        EXPECT_TRUE(kro_test::wait_until([&] { return !run.running(); }, 60));
        EXPECT_EQ(run.stop(SIGTERM, 10), 0) << run.err();
        EXPECT_FALSE(undecorated(decorated)) << decorated;
    }
    EXPECT_NE(tag("out").find("removedecoration=\"1\""), std::string::npos) << tag("out");

    program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const std::string hints = kro_e2e::command_output("xprop -id " + output.id + " _MOTIF_WM_HINTS");
    EXPECT_TRUE(undecorated(hints)) << hints;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(OutputWindowsE2e, ADifferentRenderingSizeIsStretchedOverTheOutputWindow)
{
    // Coloured noise: at the window's own size the colour changes nearly
    // from pixel to pixel.
    const std::string noise = work() + "/noise.png";
    ASSERT_EQ(kro_test::run_shell("convert -size 400x300 xc: +noise Random '" + noise + "'"), 0);
    program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();

    // The output window at 400 x 300 with "do!", away from the main
    // window, then the noise on track 1: dropped as a new clip, put on the
    // track with the clip's "+".
    const geometry placed{1400, 600, 400, 300};
    x_window dialog = open_output_page(run, canvas);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    type_geometry_and_do(placed);
    tab_to(different_rendersize);
    xdotool("key Tab space");  // OK
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 60));
    ASSERT_TRUE(kro_test::wait_until([&] { return window_geometry(output.id) == placed; }, 30))
        << describe(window_geometry(output.id));
    x_window shown_output = output;
    shown_output.width = placed.width;
    shown_output.height = placed.height;

    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const kro_e2e::canvas_units at(canvas);
    const double clip_x = 0.2, clip_y = 2.0;
    const int preview_x = at.x(clip_x + 1), preview_y = at.y(clip_y + 3);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {noise}, drop_x, drop_y), "");
    // The clip is there once its preview shows the noise (a sample of the
    // place taken before the drop may still hold the closed dialog).
    auto preview_shows_noise = [&](const kro_e2e::picture &p) {
        return !p.rgb.empty() && roughness(p, preview_y, preview_x, preview_x + 20) > 100;
    };
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas, preview_shows_noise, 30).rgb.empty())
        << "the noise never showed in its clip\n" << run.err();
    kro_e2e::click(canvas, at.x(clip_x + 3.49 + 0.11), at.y(clip_y + 3.75 + 0.11));
    kro_e2e::picture shown = kro_e2e::wait_for(
        run, shown_output, [](const kro_e2e::picture &p) { return !p.rgb.empty() && roughness(p, 150) > 100; }, 60);
    ASSERT_FALSE(shown.rgb.empty()) << "the noise never filled the output window\n" << run.err();
    const double full_size = roughness(shown, 150);

    // Rendered at 64 x 36 and stretched over 400 x 300: each rendered pixel
    // spans about 6 x 8 of the window's, and neighbours differ far less.
    dialog = open_output_page(run, canvas);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    type_render_size_and_ok(64, 36);
    shown = kro_e2e::wait_for(
        run, shown_output,
        [&](const kro_e2e::picture &p) { return !p.rgb.empty() && roughness(p, 150) < full_size / 3; }, 60);
    if (shown.rgb.empty()) {
        const kro_e2e::picture last = kro_e2e::screenshot(shown_output);
        ASSERT_FALSE(last.rgb.empty());
        FAIL() << "the output never showed the render size: roughness " << roughness(last, 150) << " against "
               << full_size << " at the window's size";
    }
    EXPECT_GT(roughness(shown, 150), 3) << "still the noise, only coarser";
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    const std::string out = tag("out");
    for (const char *value : {"use_different_rendersize=\"1\"", "rendersizeX=\"64\"", "rendersizeY=\"36\""})
        EXPECT_NE(out.find(value), std::string::npos) << value << " in " << out;
}
