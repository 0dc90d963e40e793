/*
 * Runs the start-up checks against a real configuration store and judges them by the information
 * lines they log, the settings they write back and the windows they show. Each test begins with an
 * emptied configuration folder and its own log sink. The checks take their settings from the
 * store, so a test changes a setting first and then calls the check. The GL and toolkit tests use
 * the same fixture under other names, which gives them test suites of their own.
 */
#include "core/kro_startupchecks.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/window.h>

#include "core/kro_framestate.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"
#include "platform/kro_swapcontrol.h"

namespace fs = std::filesystem;

namespace {

// Keeps only information records. The lock is there because one test logs from several threads;
// the tests read the lines without it, once no other thread is writing.
struct info_sink : kro_log_sink {
    std::mutex mutex;
    std::vector<std::string> lines;
    void write(kro_log_level level, const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (level == kro_log_level::info)
            lines.push_back(text);
    }
    void flush() override {}
};

// A fresh store held for the whole test, with the information records caught.
class StartupChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is emptied before the store is acquired, so no config.xml of an earlier test
        // can be read. The zero count shows that nobody still holds a store with old values.
        std::error_code ec;
        fs::remove_all(config_dir(), ec);
        fs::create_directories(config_dir(), ec);
        ASSERT_EQ(Singleton<kro_config>::reference_count(), 0);
        cfg = Singleton<kro_config>::acquire();
        previous = kro_set_log_sink(&sink);
        kro_set_log_threshold(kro_log_level::info);
    }
    void TearDown() override
    {
        // The sink is a member of the fixture, so the log must stop pointing at it before the
        // fixture is destroyed.
        kro_set_log_sink(previous);
        Singleton<kro_config>::release();
    }
    static std::string config_dir() { return kro_test::resources_dir() + "/config"; }

    kro_config *cfg = nullptr;
    info_sink sink;
    kro_log_sink *previous = nullptr;
};

TEST_F(StartupChecks, DisplaysWhoseRateIsNoMultipleOfTheFrameRateAreReported)
{
    // At 25 frames, 50 divides evenly and 60 leaves 10; at 30, 50 leaves 20; at 60, 50 is below a
    // single multiple. The display with rate 0 is not reported in any case.
    const std::vector<kro_display_refresh> displays = {{"DP-1", 50}, {"HDMI-1", 60}, {"VGA-1", 0}};
    const struct {
        int framerate;
        std::vector<std::string> warnings;
    } cases[] = {
        {25,
         {"Quality Warning: Display Refresh Rate HDMI-1 (60Hz) is not a multiple of the video engine framerate "
          "(25Hz)"}},
        {30,
         {"Quality Warning: Display Refresh Rate DP-1 (50Hz) is not a multiple of the video engine framerate "
          "(30Hz)"}},
        {60,
         {"Quality Warning: Display Refresh Rate DP-1 (50Hz) is not a multiple of the video engine framerate "
          "(60Hz)"}},
    };
    for (const auto &c : cases) {
        sink.lines.clear();
        cfg->set_int("/performance/", "framerate", c.framerate);
        check_monitor_refresh_rates(displays);
        EXPECT_EQ(sink.lines, c.warnings) << c.framerate;
    }

    // The frame rate is still 60 from the last case, so DP-1 would be reported if the switch did
    // not silence it.
    sink.lines.clear();
    cfg->set_bool("/performance/", "warn_monitor_framerate_mismatch", false);
    check_monitor_refresh_rates(displays);
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(StartupChecks, FrameRateBelowOneIsRaisedBeforeTheDivision)
{
    // With the rate raised to 1, 59 is a multiple of it and an engine frame lasts 1000 ms, which
    // holds 25 media frames of 40 ms, so both checks stay silent.
    cfg->set_int("/performance/", "framerate", 0);
    check_monitor_refresh_rates({{"DP-1", 59}});
    check_media_frame_period(40, "a.mov");
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(cfg->get_int("/performance/", "framerate", -1), 1);
}

TEST_F(StartupChecks, MediaWhoseFramesDoNotDivideTheEngineFrameAreReported)
{
    // The rate is left at its default, where an engine frame lasts 40 ms. That frame must hold a
    // whole number of media frames: 40 / 10 is 4, but 40 / 80 is 0.5 and 40 / 25 is 1.6. A period
    // of 0 is reported too.
    const struct {
        double period_ms;
        bool reported;
    } cases[] = {{40, false}, {20, false}, {10, false}, {80, true}, {33.3667, true}, {25, true}, {0, true}};
    for (const auto &c : cases) {
        sink.lines.clear();
        check_media_frame_period(c.period_ms, "clip.mov");
        EXPECT_EQ(sink.lines.size(), c.reported ? 1u : 0u) << c.period_ms;
    }

    sink.lines.clear();
    check_media_frame_period(80, "clip.mov");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "Quality Warning: Media Frame Rate of clip.mov ( 80 ms per frame ) is not a multiple "
                             "of the video engine framerate ( 40 ms per frame )");

    sink.lines.clear();
    cfg->set_bool("/performance/", "warn_media_framerate_mismatch", false);
    check_media_frame_period(80, "clip.mov");
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(StartupChecks, MediaCheckRunsFromOtherThreads)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j)
                check_media_frame_period(30, "t.mov");
        });
    for (std::thread &t : threads)
        t.join();
    // Four threads make 50 calls each, and 40 / 30 is not whole, so each call must log its line
    // even though the text repeats. Joining first makes the unlocked read sound.
    EXPECT_EQ(sink.lines.size(), 200u);
}

using GlStartupChecks = StartupChecks;

TEST_F(GlStartupChecks, MissingVsyncIsWrittenBackOffAndSetsIntervalZero)
{
    kro_test::gl_context gl(16, 16);
    // Software rendering offers no swap control: nothing is called then (the
    // entry points exist and crash).
    apply_vsync_setting();
    // The fallback of -1 would come back if the check had not stored a value.
    EXPECT_EQ(cfg->get_int("/performance/", "vsync", -1), 0);
    if (kro_swap_control_available()) {
        EXPECT_EQ(kro_swap_interval(), 0);
        cfg->set_bool("/performance/", "vsync", true);
        apply_vsync_setting();
        EXPECT_EQ(kro_swap_interval(), 1);
    } else {
        // Without swap control, setting an interval answers false and reading it gives -1.
        EXPECT_FALSE(kro_set_swap_interval(1));
        EXPECT_EQ(kro_swap_interval(), -1);
    }
}

using GuiStartupChecks = StartupChecks;

TEST_F(GuiStartupChecks, DialogPositionDefaultsAreWrittenBack)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    EXPECT_EQ(dialog_position("Shader"), wxPoint(50, 50));
    ASSERT_TRUE(cfg->save());
    const std::string saved = kro_test::read_file(config_dir() + "/config.xml");
    // The match includes the order of the attributes, posy before posx, as they stand in the saved
    // file.
    EXPECT_NE(saved.find("<dialogShader posy=\"50\" posx=\"50\""), std::string::npos) << saved;

    // The dialog's name is appended to "dialog" to form the path. Two different values would show
    // up swapped axes.
    cfg->set_int("/dialogroute/", "posx", 300);
    cfg->set_int("/dialogroute/", "posy", 20);
    EXPECT_EQ(dialog_position("route"), wxPoint(300, 20));
}

TEST_F(GuiStartupChecks, NoSplashWhenSwitchedOffOrWithoutItsPicture)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    // The picture is still in place here, so the null comes from the setting alone.
    cfg->set_bool("/windows/misc/", "showsplash", false);
    EXPECT_EQ(show_splash(), nullptr);

    cfg->set_bool("/windows/misc/", "showsplash", true);
    const std::string picture = resource_path(splash_picture_name);
    const std::string aside = picture + ".aside";
    ASSERT_TRUE(kro_test::file_exists(picture));
    fs::rename(picture, aside);
    // This is an EXPECT so that a failure still reaches the rename below; the next test needs the
    // picture back.
    EXPECT_EQ(show_splash(), nullptr);
    fs::rename(aside, picture);
}

// Five seconds of the toolkit's event loop, the splash's time-out. (A key
// press or click anywhere in the program also closes a splash.)
TEST_F(GuiStartupChecks, SplashHidesAfterFiveSecondsUnlessTheLastRunCrashed)
{
    ASSERT_TRUE(kro_test::start_toolkit());
    // The flag is raised only while the first splash is made, so the two windows differ in nothing
    // else.
    crash_marker_found = true;
    wxWindow *after_crash = show_splash();
    crash_marker_found = false;
    wxWindow *normal = show_splash();
    ASSERT_NE(after_crash, nullptr);
    ASSERT_NE(normal, nullptr);
    EXPECT_TRUE(normal->IsShown());
    EXPECT_EQ(normal->GetClientSize(), wxSize(320, 160));

    const auto start = std::chrono::steady_clock::now();
    // The 400 ms beyond the five seconds are slack for the timer. Its event is handled inside
    // wxYield, so sleeping alone would leave the splash on screen.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5400)) {
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The window is still asked after its time-out, so a splash may hide itself but must not
    // delete itself.
    EXPECT_FALSE(normal->IsShown());
    EXPECT_TRUE(after_crash->IsShown());
    // Start-up's destruction of a splash that has hidden itself is safe.
    normal->Destroy();
    // wxWidgets puts off deleting a top-level window after Destroy, so the event loop gets one
    // more turn.
    after_crash->Destroy();
    wxYield();
}

}  // namespace
