// Starts the real program with a movie playing in the output window and opens
// the media settings with Ctrl+2 as the operator does: while the dialog is up
// the output picture rests, after OK it moves again. "Open Images" cleared
// and the dialog cancelled: the switch stays, a dropped picture is refused,
// and config.xml holds it after the quit.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::picture;
using kro_e2e::program_run;
using kro_e2e::x_window;
using kro_e2e::xdotool;

namespace {

const int out_width = 320, out_height = 180;

int port_base() { return 25800 + int(getpid() % 200) * 2; }

std::string settings_config(int port)
{
    int width = 0, height = 0;
    kro_e2e::screen_size(width, height);
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"25\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
           "<out showoutwin=\"1\" sizeX=\"" + std::to_string(out_width) + "\" sizeY=\"" +
           std::to_string(out_height) + "\" posX=\"" + std::to_string(width - out_width - 10) + "\" posY=\"" +
           std::to_string(height - out_height - 10) + "\" /></windows>"
           "<media><text><textBG col_r=\"200\" col_g=\"30\" col_b=\"160\" /></text></media>"
           "<osc receive=\"1\">"
           "<load_folders string_array_count=\"1\" item_0=\"movies\" />"
           "<receiving port=\"" + std::to_string(port) + "\" address=\"2130706433\" allowed_peers=\"127.0.0.1\" />"
           "</osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

x_window main_window(program_run &run)
{
    kro_e2e::wait_for_canvas(run, 120);
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.name.rfind("Kroventis Taravox", 0) == 0)
            return w;
    return x_window{};
}

void type_into(const x_window &window, const std::string &keys)
{
    xdotool("windowfocus --sync " + window.id);
    xdotool("key --clearmodifiers " + keys);
}

// Whether the window has gone from the screen within the seconds.
bool gone(const x_window &window, int seconds)
{
    return kro_test::wait_until([&] { return !kro_e2e::viewable(window.id); }, seconds);
}

class KroMediaSettingsE2e : public kro_e2e::program_test {
protected:
    KroMediaSettingsE2e() : program_test(settings_config(port_base())) {}
};

}  // namespace

TEST_F(KroMediaSettingsE2e, FramesRestWhileTheDialogIsUpAndAClearedKindStaysOffAfterCancel)
{
    for (const char *tool : {"ffmpeg", "xdotool", "import", "oscsend"})
        if (!kro_e2e::on_path(tool))
            FAIL() << "needs " << tool;
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + work() + "/movies'"), 0);
    ASSERT_TRUE(kro_e2e::make_numbered_movie(work() + "/movies/numbers.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25",
                                             out_width, out_height));
    const std::string red = work() + "/red.png";
    ASSERT_TRUE(kro_e2e::make_picture(red, "rgb(255,0,0)", 64, 48));

    program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window main = main_window(run);
    ASSERT_FALSE(main.id.empty()) << run.err();

    // The movie plays: two different numbers in a row.
    int last = -1;
    bool loaded = false;
    const auto moving = [&](const picture &p) {
        const int n = kro_e2e::shown_number(p);
        const bool moved = n > 0 && last > 0 && n != last;
        if (n > 0)
            last = n;
        return moved;
    };
    picture shot = kro_e2e::wait_for(
        run, output,
        [&](const picture &p) {
            if (!loaded || last < 0)
                kro_test::run_shell("oscsend 127.0.0.1 " + std::to_string(port_base()) +
                                    " /kro/fixture/1 ss load movies/numbers.mp4");
            loaded = true;
            return moving(p);
        },
        90);
    ASSERT_FALSE(shot.rgb.empty()) << "the movie never played\n" << run.err();

    // Ctrl+2: while the dialog is up the picture rests.
    type_into(main, "ctrl+2");
    const x_window dialog = kro_e2e::wait_for_window_starting(run, "Media Settings", 60);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int> resting;
    for (int i = 0; i < 6; ++i) {
        resting.push_back(kro_e2e::shown_number(kro_e2e::screenshot(output)));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    for (int n : resting)
        EXPECT_EQ(n, resting.front()) << ::testing::PrintToString(resting);

    // OK (Return: the default button) and the picture moves again.
    type_into(dialog, "Return");
    ASSERT_TRUE(gone(dialog, 30)) << run.err();
    last = -1;
    shot = kro_e2e::wait_for(run, output, moving, 30);
    EXPECT_FALSE(shot.rgb.empty()) << "the movie did not move again after OK\n" << run.err();

    // Again: to "Pictures" (the fourth page), clear "Open Images" (the
    // page's first control), Cancel.
    type_into(main, "ctrl+2");
    const x_window again = kro_e2e::wait_for_window_starting(run, "Media Settings", 60);
    ASSERT_FALSE(again.id.empty()) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type_into(again, "ctrl+Next ctrl+Next ctrl+Next");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type_into(again, "space");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type_into(again, "Escape");
    ASSERT_TRUE(gone(again, 30)) << run.err();

    // A picture dropped now is refused, its clip stays empty.
    const x_window canvas = kro_e2e::wait_for_canvas(run, 30);
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    const kro_e2e::canvas_units at(canvas);
    int drop_x = 0, drop_y = 0;
    kro_e2e::first_clip_drop_point(at, drop_x, drop_y);
    const size_t start = run.err().size();
    ASSERT_EQ(source.drop(canvas.id, {red}, drop_x, drop_y), "");
    EXPECT_TRUE(run.wait_for_err("do not open pics by prefs", 30)) << run.err().substr(start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const picture editor = kro_e2e::screenshot(canvas);
    ASSERT_FALSE(editor.rgb.empty());
    EXPECT_FALSE(kro_e2e::colour_near(editor.pixel(at.x(2.2), at.y(4.0)), 255, 0, 0)) << "the clip shows red";
    // The operator's own drop is answered by a box too; it goes with Return.
    const x_window refusal = kro_e2e::wait_for_window_starting(run, "Kroventis: ", 30);
    if (!refusal.id.empty()) {
        type_into(refusal, "Return");
        gone(refusal, 30);
    }

    // The supertitle page's preview shows the stored background colour.
    type_into(main, "ctrl+2");
    const x_window third = kro_e2e::wait_for_window_starting(run, "Media Settings", 60);
    ASSERT_FALSE(third.id.empty()) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // From the first page's first control back to the tabs, then to the last
    // tab (a spin control on the way would take ctrl+Next for itself).
    type_into(third, "shift+Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    type_into(third, "End");
    const picture page = kro_e2e::wait_for(
        run, third,
        [](const picture &p) {
            int n = 0;
            for (int y = 0; y < p.height; y += 2)
                for (int x = 0; x < p.width; x += 2)
                    n += p.pixel(x, y) == kro_e2e::colour{200, 30, 160};
            return n > 200;
        },
        30);
    EXPECT_FALSE(page.rgb.empty()) << "the preview does not show the stored background colour";
    type_into(third, "Escape");
    ASSERT_TRUE(gone(third, 30)) << run.err();

    // Quit (the session's end); the store is written at shutdown.
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    const std::string saved = kro_test::read_file(config("config.xml"));
    const size_t images = saved.find("<images ");
    ASSERT_NE(images, std::string::npos) << saved;
    const std::string element = saved.substr(images, saved.find('>', images) - images);
    EXPECT_NE(element.find(" open=\"0\""), std::string::npos) << element;
    const size_t place = saved.find("<dialogMedia ");
    ASSERT_NE(place, std::string::npos) << "the place is stored on OK";
    EXPECT_NE(saved.substr(place, saved.find('>', place) - place).find("posx=\""), std::string::npos);
}
