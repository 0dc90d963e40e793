// The program on an operator's desktop: a window manager (openbox) maps the
// program's windows in frames of its own, later than the program asks, or
// takes the display while the program already runs.
#include <csignal>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

using kro_e2e::program_run;
using kro_e2e::window_manager;

namespace {

std::string fixture_config()
{
    return "<?xml version=\"1.0\" ?>\n"
           "<KroventisConfiguration20><Configuration0>"
           "<stability show_message_during_startup=\"1\" />"
           "<performance framerate=\"20\" />"
           "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
           "<out showoutwin=\"1\" sizeX=\"160\" sizeY=\"120\" posX=\"1700\" posY=\"900\" /></windows>"
           "</Configuration0></KroventisConfiguration20>\n";
}

// Returns the count from the first "frames handled: N" in the program's output, or -1 when no such
// line is there. A caller that asks for at least 2 so fails on a missing line as well as on too
// few frames. Both tests read it after stop() has returned.
int frames_handled(const std::string &out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(frames handled: (\d+))")))
        return -1;
    return std::stoi(m[1].str());
}

class WindowManagerE2e : public kro_e2e::program_test {
protected:
    WindowManagerE2e() : program_test(fixture_config()) {}
};

}  // namespace

TEST_F(WindowManagerE2e, StartsFiveTimesUnderAWindowManagerThatRunsFirst)
{
    // Declared before the loop, so one manager serves all five starts while each program_run ends
    // with its own pass.
    window_manager manager;
    ASSERT_TRUE(window_manager::managing());
    // The passes share one working folder, so from the second start on the program meets what the
    // run before it left there.
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        program_run run(work(), resources());
        ASSERT_TRUE(run.wait_for_err("Init protocol: first frame presented", 120)) << run.err();
        const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 60);
        ASSERT_FALSE(canvas.id.empty()) << run.err();
        EXPECT_FALSE(kro_e2e::wait_for_window(run, "Kroventis Output Window", 60).id.empty());
        // The interface is drawn into the managed window.
        EXPECT_FALSE(kro_e2e::wait_for(run, canvas, [](const kro_e2e::picture &p) { return !p.all_black(); }, 60)
                         .rgb.empty());
        ASSERT_TRUE(run.running()) << run.err();
        EXPECT_EQ(run.err().find("library check failed"), std::string::npos) << run.err();
        ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
        EXPECT_GE(frames_handled(run.out()), 2) << run.out();
    }
}

TEST_F(WindowManagerE2e, GoesOnWhenAWindowManagerTakesTheDisplayAfterTheStart)
{
    // A manager already on the display fails the test instead of skipping it, since the start
    // without one could then not be observed.
    ASSERT_FALSE(window_manager::managing()) << "this test starts its window manager itself";
    program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Init protocol: first frame presented", 120)) << run.err();
    ASSERT_FALSE(kro_e2e::wait_for_canvas(run, 60).id.empty()) << run.err();

    // Created only after the first frame and a usable canvas have been seen, so the program has
    // set up its windows with no manager present.
    window_manager manager;
    ASSERT_TRUE(window_manager::managing());
    // The manager reparents the program's windows into its frames: they are
    // found again, mapped and drawn.
    const kro_e2e::x_window canvas = kro_e2e::wait_for_canvas(run, 60);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    EXPECT_FALSE(kro_e2e::wait_for_window(run, "Kroventis Output Window", 60).id.empty());
    EXPECT_FALSE(
        kro_e2e::wait_for(run, canvas, [](const kro_e2e::picture &p) { return !p.all_black(); }, 60).rgb.empty());
    // At the configured 20 frames per second, two seconds span about 40 frame periods, so a
    // program that dies shortly after the takeover is caught by the running() check below.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(run.running()) << run.err();
    ASSERT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
    EXPECT_GE(frames_handled(run.out()), 2) << run.out();
}
