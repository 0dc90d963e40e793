// A show saved from the program's own interface comes back through File >
// Load: a numbered picture sequence dropped on a preload place (answered
// "Yes" to the sequence question and with the default compression), saved
// with "Save as..", the program quit and started again, the show loaded from
// the Load dialog. The program runs on with the show loaded.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::picture;
using kro_e2e::x_window;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool file_there(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

const auto wait_for_titled = kro_e2e::wait_for_window_containing;
const auto keys = kro_e2e::press_keys;

// Types the name of the path (a file of the working folder, where the
// dialogs open) into the file dialog and accepts it; false when it stays. A
// whole path through the temporary folder loses keys to the field's
// completion, which lists that folder's many entries meanwhile.
bool answer_file_dialog(kro_e2e::program_run &run, const x_window &dialog, const std::string &path)
{
    pause_ms(500);
    kro_e2e::xdotool("windowfocus --sync " + dialog.id);
    kro_e2e::xdotool("key --clearmodifiers ctrl+a");
    kro_e2e::xdotool("type --delay 30 '" + path.substr(path.rfind('/') + 1) + "'");
    pause_ms(300);
    kro_e2e::xdotool("key --clearmodifiers Return");
    return kro_test::wait_until([&] { return !run.running() || !kro_e2e::viewable(dialog.id); }, 30);
}

// Red pixels in the live editor's page (8.5 units wide, above its tab row).
int red_in_page(const picture &p, const kro_e2e::canvas_units &at)
{
    int n = 0;
    for (int y = 0; y < p.height - 60; y += 2)
        for (int x = 0; x < at.x(8.5) && x < p.width; x += 2)
            n += kro_e2e::colour_near(p.pixel(x, y), 230, 30, 30) ? 1 : 0;
    return n;
}

class ReloadedShowE2e : public kro_e2e::program_test {
protected:
    ReloadedShowE2e()
        : program_test("<?xml version=\"1.0\" ?>\n"
                       "<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"25\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
                       "<out showoutwin=\"1\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
                       "<compression framespersecond=\"0\" quality=\"0\" />"
                       "</Configuration0></KroventisConfiguration20>\n")
    {
    }
};

}  // namespace

TEST_F(ReloadedShowE2e, APictureSequenceOnAPreloadPlaceSavedFromTheInterfaceLoadsAgain)
{
    const std::string folder = work() + "/sequence";
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + folder + "'"), 0);
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/shot%04d.png", i);
        ASSERT_TRUE(kro_e2e::make_picture(folder + name, "rgb(230,30,30)", 64, 48));
    }
    const std::string show = work() + "/sequence.kro";
    {
        kro_e2e::program_run run(work(), resources());
        const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        const kro_e2e::canvas_units at(canvas);
        // The Preload tab, first of the tabs along the editor's bottom edge.
        kro_e2e::click(canvas, at.x(8.5 / 12), canvas.height - 1 - 45);
        pause_ms(1500);
        // Place 2, the middle of the first row of three.
        const double place = 8.3 / 3.5;
        kro_e2e::xdnd_source source;
        ASSERT_TRUE(source.ready());
        std::string dropped = "not finished";
        std::thread dropper([&] {
            dropped = source.drop(canvas.id, {folder + "/shot0001.png"}, at.x(1.7 * place), int(0.6 * place * at.unit));
        });
        for (const char *title : {"Kroventis: Image Sequence detected", "Compress To Hardware"}) {
            const x_window dialog = kro_e2e::wait_for_window(run, title, 60);
            EXPECT_FALSE(dialog.id.empty()) << title << "\n" << run.err();
            if (dialog.id.empty())
                break;
            keys(dialog, "Return");
            kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30);
        }
        dropper.join();
        ASSERT_EQ(dropped, "");
        ASSERT_FALSE(kro_e2e::wait_for(run, canvas, [&](const picture &p) { return red_in_page(p, at) > 100; }, 60)
                         .rgb.empty())
            << "the sequence never showed in its place\n" << run.err();

        keys(canvas, "ctrl+shift+s");
        const x_window dialog = wait_for_titled(run, "Please Select a Kroventis File", 30);
        ASSERT_FALSE(dialog.id.empty()) << "Save as asked nothing\n" << run.err();
        ASSERT_TRUE(answer_file_dialog(run, dialog, show)) << run.err();
        ASSERT_TRUE(kro_test::wait_until([&] { return file_there(show); }, 30)) << run.err();
        ASSERT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
    }

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    keys(canvas, "ctrl+l");
    const x_window dialog = wait_for_titled(run, "Please Select a Kroventis File", 30);
    ASSERT_FALSE(dialog.id.empty()) << "Load asked nothing\n" << run.err();
    ASSERT_TRUE(answer_file_dialog(run, dialog, show)) << run.err();
    // The main window's title names the loaded show.
    EXPECT_FALSE(wait_for_titled(run, "sequence.kro", 60).id.empty()) << "the show was not loaded\n" << run.err();
    // The show's load (its preload bank opens the sequence with the load
    // window's progress) leaves the program running.
    pause_ms(2000);
    ASSERT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.err().find("library check failed"), std::string::npos) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 90), 0) << run.err();
}
