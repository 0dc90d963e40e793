// Starts the real program and picks the commands of the "&Settings" menu that
// open no dialog of their own, by keyboard from the menu bar as an operator
// does: "Error and log window" and "Open Javascript console" show their
// windows, and "Reload shaders" finds an effect pack put back into the
// effects folder while the program runs, so that a clip that lacked it shows
// its picture again.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

class SettingsMenuE2e : public kro_e2e::program_test {
protected:
    SettingsMenuE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

// Whether the process shows a top-level window of that name.
bool window_shown(kro_e2e::program_run &run, const std::string &name)
{
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.name == name && kro_e2e::viewable(w.id))
            return true;
    return false;
}

// Picks the item until the condition holds: on a busy machine a key may
// reach the bar before its menu is open, so a pick that shows nothing within
// a while is closed with Escape and made again (three tries).
bool pick_until(const x_window &main_window, int count, const std::function<bool()> &shown)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        kro_e2e::pick_settings_item_from_the_end(main_window, count);
        if (kro_test::wait_until(shown, 30))
            return true;
        kro_e2e::xdotool("key Escape sleep 0.3 key Escape");
    }
    return false;
}

bool reddish(const colour &c) { return c.r > 215 && c.g < 40 && c.b < 40; }

}  // namespace

TEST_F(SettingsMenuE2e, TheLogWindowConsoleAndShaderReloadArePickedFromTheMenuBar)
{
    if (!kro_e2e::on_path("xdotool") || !kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    // The clip's conversion effect is missing at the start.
    const std::string pack = resources() + "/effects/0-No-Effect.fxpack", aside = work() + "/0-No-Effect.fxpack";
    std::filesystem::copy_file(pack, aside);
    ASSERT_EQ(std::remove(pack.c_str()), 0);
    const std::string red = make_picture("red.png", "rgb(255,0,0)", 64, 48);

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const x_window main_window = kro_e2e::wait_for_window_starting(run, "Kroventis Taravox", 60);
    ASSERT_FALSE(main_window.id.empty()) << run.err();
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const kro_e2e::canvas_units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    ASSERT_EQ(source.drop(canvas.id, {red}, drop_x, drop_y), "");
    ASSERT_TRUE(run.wait_for_err("effect 0-No-Effect does not exist", 60)) << run.err();
    const int clip_x = at.x(2.2), clip_y = at.y(4.0);
    const picture without = kro_e2e::screenshot(canvas);
    ASSERT_FALSE(without.rgb.empty());
    EXPECT_FALSE(reddish(without.pixel(clip_x, clip_y))) << "the clip shows its picture without its effect";

    EXPECT_FALSE(window_shown(run, "KRO Log Window"));
    EXPECT_TRUE(pick_until(main_window, 4, [&] { return window_shown(run, "KRO Log Window"); }))
        << "the log window never showed\n" << run.err();
    EXPECT_FALSE(window_shown(run, "Javascript Console"));
    EXPECT_TRUE(pick_until(main_window, 5, [&] { return window_shown(run, "Javascript Console"); }))
        << "the Javascript console never showed\n" << run.err();

    std::filesystem::copy_file(aside, pack);
    const auto clip_red = [&] {
        const picture p = kro_e2e::screenshot(canvas);
        return !p.rgb.empty() && reddish(p.pixel(clip_x, clip_y));
    };
    EXPECT_FALSE(clip_red()) << "the effect came back before the reload";
    EXPECT_TRUE(pick_until(main_window, 1, clip_red)) << "the clip never showed its picture after the reload\n"
                                                      << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
