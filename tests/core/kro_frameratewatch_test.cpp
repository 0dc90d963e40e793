// The frame-rate rule on an injected clock: frames at a fixed period from
// one time to another, and what the watch asks the log window to record.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_frameratewatch.h"

namespace {

using report = kro_frameratewatch::t_report;

// Frames every period_ms from from_ms up to (not including) to_ms, with the
// count of frame holds so far; the reports other than none, with their times.
std::vector<std::pair<int64_t, report>> run(kro_frameratewatch &watch, int64_t from_ms, int64_t to_ms,
                                            int64_t period_ms, double target = 25, unsigned holds = 0)
{
    std::vector<std::pair<int64_t, report>> out;
    for (int64_t t = from_ms; t < to_ms; t += period_ms) {
        const report r = watch.frame(t, target, holds);
        if (r != report::none)
            out.emplace_back(t, r);
    }
    return out;
}

}  // namespace

TEST(FrameRateWatch, ThresholdsWithHysteresis)
{
    // Period in milliseconds at a target of 25 (half is 12.5 fps, four fifths 20).
    const struct {
        int64_t period;
        bool low;
    } steady[] = {{40, false}, {60, false}, {78, false}, {82, true}, {333, true}, {5000, true}};
    for (const auto &c : steady) {
        kro_frameratewatch watch;
        run(watch, 0, 30000, c.period);
        EXPECT_EQ(watch.low(), c.low) << c.period << " ms";
        EXPECT_NEAR(watch.measured(), 1000.0 / double(c.period), 0.6) << c.period << " ms";
    }
    // Once low, 16 fps is not recovered yet; 20 is.
    kro_frameratewatch watch;
    run(watch, 0, 5000, 333);
    ASSERT_TRUE(watch.low());
    run(watch, 5000, 10000, 62);
    EXPECT_TRUE(watch.low());
    run(watch, 10000, 15000, 50);
    EXPECT_FALSE(watch.low());
}

TEST(FrameRateWatch, ALowRateIsRecordedAtItsStartThenOnceAMinuteAndItsEndOnce)
{
    kro_frameratewatch watch;
    EXPECT_TRUE(run(watch, 0, 10000, 40).empty());
    EXPECT_FALSE(watch.low());

    // 3 fps for two and a half minutes: one record at the start (a whole
    // measurement after the drop), then one a minute.
    const auto slow = run(watch, 10000, 160000, 333);
    ASSERT_EQ(slow.size(), 3u);
    EXPECT_EQ(slow[0].second, report::low);
    EXPECT_GE(slow[0].first, 11000);
    EXPECT_LE(slow[0].first, 13000);
    EXPECT_EQ(slow[1].second, report::still_low);
    EXPECT_GE(slow[1].first - slow[0].first, 60000);
    EXPECT_LT(slow[1].first - slow[0].first, 61000);
    EXPECT_EQ(slow[2].second, report::still_low);
    EXPECT_EQ(watch.text(), "output 3.0 fps of 25 fps");

    // Back to 25: one record of the end, within a measurement.
    const auto back = run(watch, 160000, 170000, 40);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].second, report::recovered);
    EXPECT_LE(back[0].first, 163000);
    EXPECT_FALSE(watch.low());

    // Low again soon after the last record: shown, but recorded only when a
    // minute has passed since that record, and its end then once.
    const int64_t last_record = slow[2].first;
    const auto again = run(watch, 170000, 240000, 333);
    EXPECT_TRUE(watch.low());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].second, report::low);
    EXPECT_GE(again[0].first - last_record, 60000);
}

TEST(FrameRateWatch, AShortDipOrAPauseIsNoLowRate)
{
    kro_frameratewatch watch;
    run(watch, 0, 5000, 40);
    // One frame that took a second (a movie opened) in a measurement of 25 fps.
    run(watch, 6000, 10000, 40);
    EXPECT_FALSE(watch.low());
    // Frames held for ten seconds by a dialog, told by the count of holds.
    EXPECT_EQ(watch.frame(10040, 25, 0), report::none);
    EXPECT_EQ(watch.frame(20000, 25, 1), report::none);
    EXPECT_TRUE(run(watch, 20040, 30000, 40, 25, 1).empty());
    EXPECT_FALSE(watch.low());
    // The same gap without a hold is a stall.
    EXPECT_EQ(watch.frame(40000, 25, 1), report::low);
    // A watch without a target judges nothing.
    kro_frameratewatch untargeted;
    EXPECT_TRUE(run(untargeted, 0, 10000, 1000, 0).empty());
    EXPECT_FALSE(untargeted.low());
}
