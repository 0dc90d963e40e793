// Starts the real program and opens the windows settings with Ctrl+4 as the
// operator does: its "Misc" page is reached from the keyboard, "Show Splash"
// is switched on there and kept by OK; config.xml holds it after the quit,
// and the next start shows the page with the box checked.
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::program_run;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

class WindowsMiscE2e : public kro_e2e::program_test {
protected:
    WindowsMiscE2e() : program_test(kro_e2e::main_canvas_config()) {}
};

void keys(const x_window &window, const std::string &list)
{
    xdotool("windowfocus --sync " + window.id);
    xdotool("key --clearmodifiers " + list);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The dialog, opened from the main window, on its "Misc" page (the third
// tab): from the first page's first control back to the tabs, then two to
// the right. No window when the program does not get that far.
x_window misc_page(program_run &run)
{
    if (kro_e2e::wait_for_canvas(run, 120).id.empty())
        return x_window{};
    x_window main;
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.name.rfind("Kroventis Taravox", 0) == 0)
            main = w;
    if (main.id.empty())
        return main;
    keys(main, "ctrl+4");
    const x_window dialog = kro_e2e::wait_for_window_starting(run, "Windows Startup Misc", 60);
    if (dialog.id.empty())
        return dialog;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    keys(dialog, "shift+Tab");
    keys(dialog, "Home");
    keys(dialog, "Right");
    keys(dialog, "Right");
    return dialog;
}

// "Show Splash" stands below the page's four groups at the left.
const int splash_box_x = 17, splash_box_y = 335;

bool checked(const kro_e2e::picture &p)
{
    const kro_e2e::colour c = p.pixel(splash_box_x, splash_box_y);
    return c.b > 150 && c.r < 140;
}

}  // namespace

TEST_F(WindowsMiscE2e, ShowSplashSetOnTheMiscPageIsStoredAndShownAfterARestart)
{
    if (!kro_e2e::on_path("import") || !kro_e2e::on_path("xdotool"))
        FAIL() << "needs ImageMagick and xdotool";
    {
        program_run run(work(), resources());
        const x_window dialog = misc_page(run);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        // The test's configuration has the splash off.
        const kro_e2e::picture before =
            kro_e2e::wait_for(run, dialog, [](const kro_e2e::picture &p) { return !checked(p); }, 30);
        ASSERT_FALSE(before.rgb.empty()) << "the Misc page does not show Show Splash off";
        kro_e2e::click(dialog, splash_box_x, splash_box_y);
        const kro_e2e::picture after = kro_e2e::wait_for(run, dialog, checked, 30);
        ASSERT_FALSE(after.rgb.empty()) << "Show Splash did not switch on";
        keys(dialog, "Return");
        ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30)) << run.err();
        EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    }
    EXPECT_NE(kro_test::read_file(config("config.xml")).find("showsplash=\"1\""), std::string::npos)
        << kro_test::read_file(config("config.xml"));

    program_run run(work(), resources());
    const x_window dialog = misc_page(run);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    EXPECT_FALSE(kro_e2e::wait_for(run, dialog, checked, 30).rgb.empty()) << "the stored value is not shown";
    keys(dialog, "Escape");
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
