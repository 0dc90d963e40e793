// Questions asked during the show leave the output running: with a movie
// playing in the output window, the question a dropped numbered picture
// asks, the compression question after it and the playlist wizard each wait
// while the output window's picture goes on changing.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::picture;
using kro_e2e::x_window;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether two screenshots of the window 300 ms apart differ, tried for a while.
bool keeps_changing(kro_e2e::program_run &run, const x_window &window, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end && run.running()) {
        const picture a = kro_e2e::screenshot(window);
        pause_ms(300);
        const picture b = kro_e2e::screenshot(window);
        if (!a.rgb.empty() && !b.rgb.empty() && a.rgb != b.rgb)
            return true;
    }
    return false;
}

class QuestionsE2e : public kro_e2e::program_test {
protected:
    QuestionsE2e()
        : program_test("<?xml version=\"1.0\" ?>\n"
                       "<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"25\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\"><set width=\"5\" /></misc>"
                       "<out showoutwin=\"1\" sizeX=\"160\" sizeY=\"120\" posX=\"1700\" posY=\"880\" /></windows>"
                       "<compression framespersecond=\"0\" quality=\"0\" />"
                       "</Configuration0></KroventisConfiguration20>\n")
    {
    }
};

}  // namespace

TEST_F(QuestionsE2e, TheOutputRunsOnWhileADropsQuestionsAndThePlaylistWizardWait)
{
    const std::string movie = work() + "/moving.mp4";
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=160x120:r=25:d=60 "
                                  "-pix_fmt yuv420p -c:v libx264 '" + movie + "'"),
              0);
    const std::string folder = work() + "/numbered";
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + folder + "'"), 0);
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/shot%04d.png", i);
        ASSERT_TRUE(kro_e2e::make_picture(folder + name, "rgb(" + std::to_string(20 * i) + ",200,40)", 64, 48));
    }

    kro_e2e::program_run run(work(), resources());
    const x_window output = kro_e2e::wait_for_window(run, "Kroventis Output Window", 120);
    ASSERT_FALSE(output.id.empty()) << run.err();
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    ASSERT_EQ(kro_e2e::put_picture_on_track_1(run, canvas, movie), "") << run.err();
    ASSERT_TRUE(keeps_changing(run, output, 60)) << "the movie never played in the output\n" << run.err();

    // The drop of a numbered picture asks whether it is a sequence, then how
    // to compress it; the output plays on while each question waits.
    kro_e2e::xdnd_source source;
    ASSERT_TRUE(source.ready());
    std::string dropped = "not finished";
    std::thread dropper([&] { dropped = source.drop(canvas.id, {folder + "/shot0001.png"}, 250, 200); });
    for (const char *title : {"Kroventis: Image Sequence detected", "Compress To Hardware"}) {
        const x_window dialog = kro_e2e::wait_for_window(run, title, 60);
        EXPECT_FALSE(dialog.id.empty()) << title << "\n" << run.err();
        if (dialog.id.empty())
            break;
        EXPECT_TRUE(keeps_changing(run, output, 60)) << "the output stood while \"" << title << "\" waited";
        EXPECT_TRUE(kro_e2e::viewable(dialog.id)) << title;
        kro_e2e::xdotool("windowfocus --sync " + dialog.id);
        kro_e2e::xdotool("key Return");
        EXPECT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(dialog.id); }, 30)) << title;
    }
    dropper.join();
    EXPECT_EQ(dropped, "");

    // "Playlist wizard..": the sixth entry of the Playlist menu, the fourth menu.
    x_window main;
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.width > main.width)
            main = w;
    kro_e2e::xdotool("windowfocus --sync " + main.id);
    kro_e2e::xdotool("key --clearmodifiers alt+f");
    kro_e2e::xdotool("key --delay 100 Right Right Right");
    kro_e2e::xdotool("key --delay 100 Down Down Down Down Down");
    pause_ms(500);
    kro_e2e::xdotool("key Return");
    const x_window wizard = kro_e2e::wait_for_window(run, "Playlist Creation Wizard", 60);
    ASSERT_FALSE(wizard.id.empty()) << "no wizard\n" << run.err();
    EXPECT_TRUE(keeps_changing(run, output, 60)) << "the output stood while the wizard waited";
    kro_e2e::xdotool("windowfocus --sync " + wizard.id);
    kro_e2e::xdotool("key --clearmodifiers Escape");
    EXPECT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(wizard.id); }, 30)) << run.err();

    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
