// Starts the real program with every frame made 333 ms longer
// (KROVENTIS_TEST_FRAME_DELAY_MS), so that a 25 fps show runs at 3 fps: the
// status line turns to its warning colour and the log records the measured
// rate beside the target once. Quitting still ends the run cleanly. With the
// delay inside one step of the frame (KROVENTIS_TEST_FRAME_DELAY_STEP), the
// log names that step as the one that took the time.
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kro_e2e_support.h"
#include "kro_test_support.h"

namespace {

using kro_e2e::colour;
using kro_e2e::picture;
using kro_e2e::x_window;

class FrameRateE2e : public kro_e2e::program_test {
protected:
    FrameRateE2e()
        : program_test("<?xml version=\"1.0\" ?>\n"
                       "<KroventisConfiguration20><Configuration0>"
                       "<performance framerate=\"25\" />"
                       "<windows><misc showsplash=\"0\" kiosk_mode=\"0\" />"
                       "<out showoutwin=\"0\" sizeX=\"64\" sizeY=\"48\" posX=\"1850\" posY=\"1020\" /></windows>"
                       "</Configuration0></KroventisConfiguration20>\n")
    {
    }
    void SetUp() override
    {
        program_test::SetUp();
        if (IsSkipped())
            return;
        setenv("KROVENTIS_TEST_FRAME_DELAY_MS", "333", 1);
    }
    void TearDown() override { unsetenv("KROVENTIS_TEST_FRAME_DELAY_MS"); }
};

// The status line's background (the program's warning amber, 0.85 0.45 0).
bool amber(const colour &c) { return c.r > 150 && c.g > 50 && c.g < 160 && c.b < 60; }

}  // namespace

TEST_F(FrameRateE2e, AShowRunningFarBelowItsRateSaysSoOnTheStatusLineAndInTheLog)
{
    if (!kro_e2e::on_path("import"))
        GTEST_SKIP() << "needs ImageMagick";
    kro_e2e::program_run run(work(), resources());
    const x_window canvas = kro_e2e::wait_for_canvas(run, 120);
    ASSERT_FALSE(canvas.id.empty()) << run.err();
    // The status line is the canvas's bottom row of a quarter unit, left of
    // the band sliders; its text stands at its left end.
    // It reads the measured rate beside the target, on amber.
    const kro_e2e::canvas_units at(canvas);
    const int x = at.x(4.0), y = at.y(0.125);
    std::string shown;
    const picture warned = kro_e2e::wait_for(
        run, canvas,
        [&](const picture &p) {
            if (!amber(p.pixel(x, y)))
                return false;
            shown = kro_e2e::read_text(p, 0, at.y(0.25), at.x(8.5), p.height);
            return shown.find("fps of 25 fps") != std::string::npos;
        },
        90);
    ASSERT_FALSE(warned.rgb.empty()) << "the status line never showed the low rate; it read \"" << shown << "\"\n"
                                     << run.err();
    EXPECT_NE(shown.find("output "), std::string::npos) << shown;
    ASSERT_TRUE(run.wait_for_err("fps of 25 fps, the output runs far below its frame rate", 30)) << run.err();
    const std::string err = run.err();
    // The measured rate beside the target: about 3 frames a second, fewer on
    // a busy machine.
    const size_t at_rate = err.find("Warning: output ");
    ASSERT_NE(at_rate, std::string::npos) << err;
    const double measured = std::atof(err.c_str() + at_rate + 16);
    EXPECT_GT(measured, 0.0) << err;
    EXPECT_LT(measured, 12.5) << err;
    // Once, then reminded once a minute while the rate stays low: records
    // at least a minute apart by their own time stamps ("hh:mm:ss: "), however
    // long a busy machine keeps the test reading the status line.
    std::vector<int> stamps;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("the output runs far below its frame rate") != std::string::npos && line.size() > 8)
            stamps.push_back(std::atoi(line.c_str()) * 3600 + std::atoi(line.c_str() + 3) * 60 +
                             std::atoi(line.c_str() + 6));
    ASSERT_GE(stamps.size(), 1u) << err;
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE((stamps[i] - stamps[i - 1] + 86400) % 86400, 59) << err;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}

namespace {

// The same delay spent inside the device step of every frame.
class SlowStepE2e : public FrameRateE2e {
protected:
    void SetUp() override
    {
        FrameRateE2e::SetUp();
        setenv("KROVENTIS_TEST_FRAME_DELAY_STEP", "devices", 1);
    }
    void TearDown() override
    {
        unsetenv("KROVENTIS_TEST_FRAME_DELAY_STEP");
        FrameRateE2e::TearDown();
    }
};

}  // namespace

// Frames late for two seconds: the log names the step that took the time,
// once in ten seconds.
TEST_F(SlowStepE2e, LateFramesAreReportedWithTheStepThatTookTheTime)
{
    kro_e2e::program_run run(work(), resources());
    ASSERT_TRUE(run.wait_for_err("Warning: frames late for ", 120)) << run.err();
    ASSERT_TRUE(run.wait_for_err(" ms)\n", 60)) << run.err();
    const std::string err = run.err();
    const size_t at = err.find("Warning: frames late for ");
    const std::string record = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(record.find("ms budget: most in devices (render "), std::string::npos) << record;
    // The devices took the delay, a third of a second a frame.
    const size_t devices = record.find(", devices ");
    ASSERT_NE(devices, std::string::npos) << record;
    EXPECT_GE(std::atof(record.c_str() + devices + 10), 300.0) << record;
    EXPECT_EQ(kro_e2e::count_of(err, "Warning: frames late for "), 1u) << err;
    EXPECT_EQ(run.stop(SIGTERM, 60), 0) << run.err();
}
