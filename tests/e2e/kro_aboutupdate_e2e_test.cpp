// Starts the real program and uses the "&Settings" menu by keyboard: "About
// Kroventis" opens without the settings password, and "Check for update"
// asks a local HTTP server that answers 4.6.15 after 8 s while the canvas
// keeps drawing frames, then shows the answer in a "Kroventis: " box.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dialogs/kro_password_protector.h"
#include "kro_e2e_support.h"
#include "kro_test_http.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::picture;
using kro_e2e::x_window;

std::string update_config(const std::string &url)
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
           "<update url=\"" + url + "\" page=\"https://kroventis.example/download\" />"
           "</Configuration0></KroventisConfiguration20>\n";
}

class AboutUpdateE2e : public kro_e2e::program_test {
protected:
    // The address is written into the configuration once the server runs.
    AboutUpdateE2e() : program_test(update_config("")) {}
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kro_e2e::on_path("xdotool") && kro_e2e::on_path("import")) << "needs xdotool and ImageMagick";
        kro_test::write_file(site.file("version.txt"), "4.6.15\n");
    }
    kro_test::temp_dir site{"kro_update_site"};
};

// Whether a box of the program is open now.
bool box_open(kro_e2e::program_run &run)
{
    for (const x_window &w : kro_e2e::windows_of(run.id()))
        if (w.name.rfind("Kroventis: ", 0) == 0 && kro_e2e::viewable(w.id))
            return true;
    return false;
}

}  // namespace

TEST_F(AboutUpdateE2e, AboutNeedsNoPasswordAndTheUpdateAnswerComesWhileFramesRun)
{
    kro_test::http_peer server(site.path());
    ASSERT_TRUE(server.ok());
    kro_test::write_file(config("config.xml"), update_config(server.url("/delay/8000/version.txt")));
    kro_test::write_file(work() + "/password.txt", kro_password_record::make("secret") + "\n");

    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    const x_window main_window = kro_e2e::wait_for_window_starting(run, "Kroventis Taravox", 60);
    ASSERT_FALSE(main_window.id.empty()) << run.err();

    kro_e2e::pick_settings_item_from_the_end(main_window, 3);
    const x_window about = kro_e2e::wait_for_window(run, "About Kroventis", 60);
    ASSERT_FALSE(about.id.empty()) << run.err();
    EXPECT_TRUE(kro_e2e::wait_for_window(run, "Password needed", 1).id.empty());
    kro_e2e::xdotool("windowfocus --sync " + about.id);
    kro_e2e::xdotool("key Escape");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(about.id); }, 60));

    // The update check is behind the password: without the file it asks none.
    std::remove((work() + "/password.txt").c_str());
    const auto asked = std::chrono::steady_clock::now();
    kro_e2e::pick_settings_item_from_the_end(main_window, 2);
    // The show clock on the canvas moves on while the server waits (the
    // menu's popup, which covers the clock, is given time to go first).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const picture first = kro_e2e::screenshot(canvas);
    ASSERT_FALSE(first.rgb.empty());
    const picture moved = kro_e2e::wait_for(
        run, canvas, [&](const picture &p) { return p.rgb.size() == first.rgb.size() && p.rgb != first.rgb; }, 30);
    const bool answered_already = box_open(run);
    EXPECT_FALSE(moved.rgb.empty()) << "the canvas stood still";
    EXPECT_FALSE(answered_already) << "no frame was drawn while the server waited";

    const x_window box = kro_e2e::wait_for_window_starting(run, "Kroventis: ", 60);
    ASSERT_FALSE(box.id.empty()) << run.err();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(7500));
    EXPECT_NE(server.log().find("\"GET /delay/8000/version.txt HTTP/1.0\" 200"), std::string::npos) << server.log();
    kro_e2e::xdotool("windowfocus --sync " + box.id);
    kro_e2e::xdotool("key Return");
    ASSERT_TRUE(kro_test::wait_until([&] { return !kro_e2e::viewable(box.id); }, 60));
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
