/*
 * Drives kro_framebudget with a made-up nanosecond clock, so lateness is exact and no test has to
 * wait. A runner opens a frame, reports the end of each step, closes the frame with the 40 ms
 * period and a suspension count, and keeps the texts that are not empty. The tests check when a
 * record comes, which step it names, and what starts the late time from zero again.
 */
#include "core/kro_framebudget.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int64_t ms = 1000000;
constexpr int64_t period = 40 * ms;

// Runs frames one after another, each spending the given milliseconds in
// the steps in order and extra outside them; returns the records asked for.
struct frame_runner {
    kro_framebudget budget;
    int64_t now = 1000 * ms;
    unsigned suspensions = 0;
    std::vector<std::string> records;

    void frames(int count, std::vector<int> step_ms, int other_ms = 0)
    {
        for (int f = 0; f < count; ++f) {
            budget.start_frame(now);
            for (size_t i = 0; i < step_ms.size(); ++i) {
                now += step_ms[i] * ms;
                // The position in step_ms is the step's number, so the values must stand in the
                // order render, widgets, OSC service, media upkeep, devices.
                budget.step_done(kro_budget_step(i), now);
            }
            now += other_ms * ms;
            const std::string text = budget.end_frame(now, period, suspensions);
            if (!text.empty())
                records.push_back(text);
        }
    }
};

}  // namespace

TEST(FrameBudget, LateFramesForTwoSecondsNameTheSlowestStepOnceInTenSeconds)
{
    frame_runner run;
    // 50 ms frames, 30 of them in the devices: 2 s are 40 frames.
    run.frames(39, {5, 5, 2, 8, 30});
    EXPECT_TRUE(run.records.empty());
    run.frames(1, {5, 5, 2, 8, 30});
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0], "Warning: frames late for 2.0 s, 50 ms a frame of a 40 ms budget: most in devices "
                              "(render 5.0 ms, widgets 5.0 ms, OSC service 2.0 ms, media upkeep 8.0 ms, "
                              "devices 30.0 ms, other 0.0 ms)");
    // Still late: nothing more until ten seconds have passed.
    run.frames(199, {5, 5, 2, 8, 30});
    // 199 frames of 50 ms are 9.95 s; the next one completes the ten seconds.
    EXPECT_EQ(run.records.size(), 1u);
    run.frames(1, {5, 5, 2, 8, 30});
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_NE(run.records[1].find("most in devices"), std::string::npos) << run.records[1];
}

TEST(FrameBudget, AFrameOnTimeOrAHeldFrameStartsTheWatchAfresh)
{
    struct slow_case {
        const char *what;
        std::vector<int> steps;
        int other;
        const char *named;
    };
    for (const slow_case &c : {slow_case{"render", {45, 1, 1, 1, 1}, 0, "most in render ("},
                               slow_case{"media", {1, 1, 1, 45, 1}, 0, "most in media upkeep ("},
                               slow_case{"outside the steps", {1, 1, 1, 1, 1}, 60, "most in other ("}}) {
        SCOPED_TRACE(c.what);
        frame_runner run;
        // 30 frames last 1.47 s at 49 ms or 1.95 s at 65 ms: under 2 s alone, over it if two such
        // runs were added up.
        run.frames(30, c.steps, c.other);
        run.frames(1, {1, 1, 1, 1, 1});  // on time
        run.frames(30, c.steps, c.other);
        ++run.suspensions;  // a dialog held the frames
        run.frames(30, c.steps, c.other);
        EXPECT_TRUE(run.records.empty());
        // With the 30 before, 60 unbroken late frames last at least 2.94 s: one record is due, and
        // a second would be too early.
        run.frames(30, c.steps, c.other);
        ASSERT_EQ(run.records.size(), 1u);
        EXPECT_NE(run.records[0].find(c.named), std::string::npos) << run.records[0];
    }
}
