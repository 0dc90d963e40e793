// Starts the real program and works its main window from outside as the
// operator does: shortcuts typed with xdotool, the password lock, the
// message box with its answers, and what the quit leaves in config.xml.
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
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

class KroMainWindowE2e : public kro_e2e::program_test {
protected:
    KroMainWindowE2e() : program_test(kro_e2e::main_canvas_config()) {}

    // Keys typed with the window focused, as the X server delivers them.
    static void type_into(const x_window &window, const std::string &keys)
    {
        xdotool("windowfocus --sync " + window.id);
        xdotool("key --clearmodifiers " + keys);
    }
};

// The main window: its title begins with the product name and edition.
x_window wait_for_main(program_run &run)
{
    kro_e2e::wait_for_canvas(run, 120);
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.name.rfind("Kroventis Taravox Multihead Edition Linux", 0) == 0)
            return w;
    return x_window{};
}

}  // namespace

TEST_F(KroMainWindowE2e, TheLogWindowShortcutAsksForThePasswordFirst)
{
    // A record as another tool writes it: Python's own PBKDF2.
    const std::string script =
        "import base64,hashlib,os\n"
        "salt=os.urandom(16)\n"
        "h=hashlib.pbkdf2_hmac('sha256',b'curtain',salt,100000)\n"
        "open('password.txt','w').write('pbkdf2-sha256$100000$'+base64.b64encode(salt).decode()+'$'+"
        "base64.b64encode(h).decode()+'\\n')\n";
    kro_test::write_file(work() + "/make_password.py", script);
    ASSERT_EQ(kro_test::run_shell("cd " + work() + " && python3 make_password.py"), 0);

    program_run run(work(), resources());
    const x_window main = wait_for_main(run);
    ASSERT_FALSE(main.id.empty()) << run.err();

    type_into(main, "ctrl+shift+l");
    const x_window lock = kro_e2e::wait_for_window(run, "Password needed", 60);
    ASSERT_FALSE(lock.id.empty()) << run.err();
    EXPECT_TRUE(kro_e2e::wait_for_window(run, "KRO Log Window", 1).id.empty()) << "not before the password";
    xdotool("windowfocus --sync " + lock.id);
    xdotool("type --delay 20 curtain");
    xdotool("key Return");
    EXPECT_FALSE(kro_e2e::wait_for_window(run, "KRO Log Window", 60).id.empty()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(KroMainWindowE2e, ExitAsksAndYesEndsTheRunWithTheWindowStateSaved)
{
    program_run run(work(), resources());
    const x_window main = wait_for_main(run);
    ASSERT_FALSE(main.id.empty()) << run.err();

    type_into(main, "ctrl+x");
    const x_window box = kro_e2e::wait_for_window(run, "Kroventis: Shutdown", 60);
    ASSERT_FALSE(box.id.empty()) << run.err();
    type_into(box, "Return");  // Yes is the default
    EXPECT_EQ(run.stop(0, 60), 0) << run.err();
    const std::string saved = kro_test::read_file(config("config.xml"));
    EXPECT_NE(saved.find("lastposX=\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("do_only_warps=\"0\""), std::string::npos) << saved;
}

// A playlist made with the wizard is a change of the show: the title
// marks it, and the quit asks to save it first.
TEST_F(KroMainWindowE2e, APlaylistWizardRunMarksTheShowAndTheQuitAsksToSaveIt)
{
    program_run run(work(), resources());
    const x_window main = wait_for_main(run);
    ASSERT_FALSE(main.id.empty()) << run.err();
    EXPECT_EQ(main.name.find('*'), std::string::npos) << main.name;

    // "Playlist wizard..": the sixth entry of the Playlist menu, the fourth
    // menu; its OK takes the defaults.
    xdotool("windowfocus --sync " + main.id);
    xdotool("key --clearmodifiers alt+f");
    xdotool("key --delay 100 Right Right Right");
    xdotool("key --delay 100 Down Down Down Down Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdotool("key Return");
    const x_window wizard = kro_e2e::wait_for_window(run, "Playlist Creation Wizard", 60);
    ASSERT_FALSE(wizard.id.empty()) << "no wizard\n" << run.err();
    type_into(wizard, "Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(wizard.id); }, 30)) << run.err();
    EXPECT_TRUE(kro_test::wait_until(
        [&] {
            for (const x_window &w : kro_e2e::windows_of(run.id()))
                if (w.id == main.id)
                    return w.name.find('*') != std::string::npos;
            return false;
        },
        30))
        << "the title never marked the show changed";

    type_into(main, "ctrl+x");
    const x_window question = kro_e2e::wait_for_window(run, "Kroventis: Unsaved changes", 60);
    ASSERT_FALSE(question.id.empty()) << "the quit did not ask to save the show\n" << run.err();
    type_into(question, "Escape");  // Cancel: the show stays open
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(question.id); }, 30)) << run.err();
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

TEST_F(KroMainWindowE2e, AReportAtStartUpShowsABoxWhileFramesGoOn)
{
    if (!kro_e2e::on_path("oscdump"))
        GTEST_SKIP() << "needs liblo-tools";
    // The livesign, sent by the frame loop once a second of show time,
    // carries the frame counter.
    const int reply = 26400 + int(getpid() % 200) * 2;
    std::string text = kro_e2e::main_canvas_config();
    text.insert(text.find("</Configuration0>"), "<osc sendingreply=\"1\"><sendingreply port=\"" +
                                                    std::to_string(reply) + "\" address=\"127.0.0.1\" /></osc>");
    kro_test::write_file(config("config.xml"), text);
    kro_e2e::background_command replies("oscdump -L " + std::to_string(reply));
    const auto frames_told = [&] {
        const std::vector<std::pair<long, long>> signs = kro_e2e::livesigns_in(replies.text());
        return signs.empty() ? -1L : signs.back().second;
    };

    // The driver seems to lack an extension the renderers need.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_pixel_buffer_object", 1);
    program_run run(work(), resources());
    unsetenv("MESA_EXTENSION_OVERRIDE");

    const x_window box = kro_e2e::wait_for_window(run, "Kroventis: Error", 120);
    ASSERT_FALSE(box.id.empty()) << run.err();
    // Frames are counted while the box stays up: a second's worth and more,
    // however long a busy machine takes for them.
    kro_test::wait_until([&] { return frames_told() >= 20 || !run.running(); }, 120);
    EXPECT_GE(frames_told(), 20) << replies.text();
    EXPECT_TRUE(kro_e2e::viewable(box.id));
    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    std::smatch m;
    const std::string out = run.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("frames handled: (\\d+)"))) << out;
    EXPECT_GE(std::stoi(m[1]), 20);
}
