// Starts the real program in kiosk mode with a settings password and a
// kioskmode.xml of two shows: the banner opens "Kiosk Mode", the second show
// is chosen by keyboard and Select asks the password, after which its event
// is forwarded to oscdump; End Kiosk Mode with a wrong password keeps the
// banner, with the right one it goes. The X server's screen saver time-out
// is 0 while the program runs and the earlier value after a normal quit.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dialogs/kro_password_protector.h"
#include "kro_e2e_support.h"
#include "kro_test_support.h"
#include "platform/kro_screensaver.h"

namespace {

using kro_e2e::picture;
using kro_e2e::x_window;

int pool_port() { return 43000 + int(getpid() % 500) * 4; }

// Forwarded device events go to the pool's address at the receive port,
// where oscdump listens: the program itself receives nothing.
std::string kiosk_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"1\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<osc receive=\"0\"><receiving port=\"" + std::to_string(pool_port()) + "\" />"
           "<broadcast address=\"127.0.0.1\" distribute_io_events=\"1\" /></osc>"
           "</Configuration0></KroventisConfiguration20>\n";
}

class KioskE2e : public kro_e2e::program_test {
protected:
    KioskE2e() : program_test(kiosk_config()) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kro_e2e::on_path("xdotool") && kro_e2e::on_path("oscdump") && kro_e2e::on_path("import"))
            << "needs xdotool, liblo-tools and ImageMagick";
        ASSERT_TRUE(connection.ready());
        original_timeout = kro_screensaver_timeout();
        ASSERT_GE(original_timeout, 0);
        ASSERT_TRUE(kro_set_screensaver_timeout(345));
        kro_test::write_file(work() + "/password.txt", kro_password_record::make("secret") + "\n");
        kro_test::write_file(work() + "/kioskmode.xml",
                             "<?xml version=\"1.0\" ?>\n<kiosk>\n"
                             "  <show EntryTitle=\"Morning\" EntryCommand=\"midi 1/7 0.25\" EntryDescription=\"one\" />\n"
                             "  <show EntryTitle=\"Evening\" EntryCommand=\"midi 1/8 0.75\" EntryDescription=\"two\" />\n"
                             "</kiosk>\n");
        std::string pid;
        ASSERT_TRUE(kro_test::run_capture("oscdump -L " + std::to_string(pool_port()) + " > '" + dump_file() +
                                              "' 2>&1 & echo $!",
                                          &pid));
        oscdump = std::atoi(pid.c_str());
    }
    void TearDown() override
    {
        if (oscdump > 0)
            kill(oscdump, SIGTERM);
        if (original_timeout >= 0)
            kro_set_screensaver_timeout(original_timeout);
    }
    std::string dump_file() const { return work() + "/oscdump.txt"; }
    std::string heard() const { return kro_test::read_file(dump_file()); }

    int original_timeout = -1;
    pid_t oscdump = -1;
    // A connection to the X server for the test's length: a server that
    // loses its last client resets, screen saver settings and all.
    kro_e2e::xdnd_source connection;
};

// The banner tints the whole canvas red; without it the empty left panel is grey.
// The banner's red over the interface, lit as a pressed button too: the
// click that opened the dialog leaves it pressed until the mouse next moves
// over the canvas.
bool banner_shown(const picture &p)
{
    const kro_e2e::colour c = p.pixel(p.width / 4, p.height / 3);
    return c.r > 100 && c.r > c.g + 60 && c.r > c.b + 60;
}
bool banner_gone(const picture &p)
{
    const kro_e2e::colour c = p.pixel(p.width / 4, p.height / 3);
    return c.r < 80 && std::abs(c.r - c.g) < 20;
}

// Clicks the banner and gives the dialog it opens the keyboard, once its
// first control (the show list) has taken the focus.
x_window open_kiosk_dialog(kro_e2e::program_run &run, const x_window &canvas)
{
    kro_e2e::click(canvas, canvas.width / 2, canvas.height / 2);
    const x_window dialog = kro_e2e::wait_for_window(run, "Kiosk Mode", 60);
    if (!dialog.id.empty())
        kro_e2e::xdotool("windowfocus --sync " + dialog.id + " sleep 1");
    return dialog;
}

// The controls of the dialog's bottom row and the Select button above it,
// from the dialog's lower edge: the dialog is fitted to its controls.
void click_password_field(const x_window &dialog) { kro_e2e::click(dialog, dialog.width / 4, dialog.height - 22); }
void click_end_button(const x_window &dialog) { kro_e2e::click(dialog, dialog.width * 3 / 4, dialog.height - 22); }
void click_select_button(const x_window &dialog) { kro_e2e::click(dialog, dialog.width / 2, dialog.height - 83); }

// Whether the window has gone from the screen.
bool window_gone(kro_e2e::program_run &run, const x_window &window)
{
    return kro_test::wait_until([&] { return !run.running() || !kro_e2e::viewable(window.id); }, 60);
}

}  // namespace

TEST_F(KioskE2e, TheBannerLeadsToTheShowsAndOutOnlyWithThePassword)
{
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    EXPECT_TRUE(kro_test::wait_until([] { return kro_screensaver_timeout() == 0; }, 60))
        << "time-out " << kro_screensaver_timeout();
    ASSERT_FALSE(kro_e2e::wait_for(run, canvas, banner_shown, 60).rgb.empty()) << run.err();

    // The second show, chosen by keyboard in the list, then Select.
    x_window dialog = open_kiosk_dialog(run, canvas);
    ASSERT_FALSE(dialog.id.empty()) << run.err();
    kro_e2e::xdotool("key Down");
    click_select_button(dialog);
    const x_window lock = kro_e2e::wait_for_window(run, "Password needed", 60);
    ASSERT_FALSE(lock.id.empty()) << run.err();
    kro_e2e::xdotool("windowfocus --sync " + lock.id);
    kro_e2e::xdotool("type secret");
    kro_e2e::xdotool("key Return");
    EXPECT_TRUE(window_gone(run, dialog));
    EXPECT_TRUE(kro_test::wait_until([&] { return heard().find("\"Midi 1/8 0.750000 fix\"") != std::string::npos; }, 60))
        << heard() << run.err();
    EXPECT_EQ(heard().find("Midi 1/7"), std::string::npos) << heard();
    EXPECT_FALSE(kro_e2e::wait_for(run, canvas, banner_shown, 30).rgb.empty()) << "Select leaves kiosk mode on";

    // End Kiosk Mode with the password typed into its field.
    for (const char *typed : {"wrong", "secret"}) {
        SCOPED_TRACE(typed);
        dialog = open_kiosk_dialog(run, canvas);
        ASSERT_FALSE(dialog.id.empty()) << run.err();
        click_password_field(dialog);
        kro_e2e::xdotool(std::string("type ") + typed);
        click_end_button(dialog);
        ASSERT_TRUE(window_gone(run, dialog)) << run.err();
        if (std::string(typed) == "wrong") {
            // Closed without a word; once the canvas has drawn over the
            // dialog's place the banner is there, and still some frames later.
            EXPECT_FALSE(kro_e2e::wait_for(run, canvas, banner_shown, 30).rgb.empty()) << run.err();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const picture again = kro_e2e::screenshot(canvas);
            ASSERT_FALSE(again.rgb.empty());
            EXPECT_TRUE(banner_shown(again));
        } else {
            EXPECT_FALSE(kro_e2e::wait_for(run, canvas, banner_gone, 60).rgb.empty()) << run.err();
        }
    }

    EXPECT_EQ(kro_screensaver_timeout(), 0);
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_EQ(kro_screensaver_timeout(), 345) << "the time-out found at start comes back";
}
