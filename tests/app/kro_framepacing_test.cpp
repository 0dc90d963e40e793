/*
 * Feeds frame_pacing_step one tick at a time and checks on which ticks a frame falls due, is
 * posted or is dropped. A tick stands for a millisecond, so 25 frames per second means one every
 * 40 calls. The kro_frame_pacer carries the state from call to call, which is why each run keeps
 * one pacer and starts with a fresh one. No real clock takes part, so the expected ticks are
 * exact.
 */
#include "app/kro_framepacing.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Ticks between the first `frames` due frames, the first counted from the start.
std::vector<int> spacing(int framerate, int frames)
{
    kro_frame_pacer pacer;
    std::vector<int> gaps;
    int64_t last = 0;
    while (int(gaps.size()) < frames) {
        kro_frame_step step = frame_pacing_step(pacer, framerate, 0, false);
        if (step.due) {
            gaps.push_back(int(pacer.tick_count - last));
            last = pacer.tick_count;
        }
    }
    return gaps;
}

}  // namespace

TEST(FramePacing, SpacingFollowsTheFrameRateWithFractionalCarry)
{
    struct row {
        int framerate;
        std::vector<int> gaps;
    };
    // At 30 the ideal gap is 33.33 ticks. The third frame comes at tick 99, and the fourth gap of
    // 34 catches up; from the second gap on, every three add up to 100.
    const row table[] = {
        {25, {40, 40, 40, 40, 40, 40, 40}},
        {50, {20, 20, 20, 20, 20, 20, 20}},
        {30, {33, 33, 33, 34, 33, 33, 34}},
        {24, {41, 41, 42, 41, 42, 42, 41}},
        {60, {16, 16, 17, 17, 16, 17, 17}},
    };
    for (const row &r : table)
        EXPECT_EQ(spacing(r.framerate, int(r.gaps.size())), r.gaps) << "framerate " << r.framerate;
}

TEST(FramePacing, RatesThatDoNotDivideAThousandHoldOnAverage)
{
    // 30 fps: 100 ticks for every three frames after the first.
    std::vector<int> gaps = spacing(30, 301);
    int total = 0;
    for (size_t i = 1; i < gaps.size(); ++i)
        total += gaps[i];
    // Without the first gap 300 are left, or 100 groups of 33 + 33 + 34 ticks.
    EXPECT_EQ(total, 10000);
    // No drift: after any number of frames the due tick stays within two
    // ticks of the ideal time.
    for (int frames : {241, 2401}) {
        total = 0;
        for (int g : spacing(24, frames))
            total += g;
        EXPECT_NEAR(total, frames * 1000.0 / 24, 2.0) << frames;
    }
}

// A dropped frame still uses up its turn. After the drops at 40 and 80 the next frame comes at
// 120, on the old grid, not at 100 when the handler is done.
TEST(FramePacing, DueFrameMeetingARunningFrameIsDroppedNotMadeUp)
{
    kro_frame_pacer pacer;
    std::vector<int64_t> posted, dropped;
    for (int tick = 1; tick <= 200; ++tick) {
        // A frame handler that runs from tick 40 to tick 100.
        bool busy = tick >= 40 && tick < 100;
        kro_frame_step step = frame_pacing_step(pacer, 25, 0, busy);
        if (step.due)
            (step.post ? posted : dropped).push_back(pacer.tick_count);
    }
    EXPECT_EQ(dropped, (std::vector<int64_t>{40, 80}));
    EXPECT_EQ(posted, (std::vector<int64_t>{120, 160, 200}));
}

TEST(FramePacing, MediaServerModePostsEveryDueFrame)
{
    kro_frame_pacer pacer;
    int posted = 0;
    for (int tick = 1; tick <= 200; ++tick)
        posted += frame_pacing_step(pacer, 25, 1, true).post;
    EXPECT_EQ(posted, 5);
}

// At 10 frames per second the next frame is 100 ticks away. After 30 of them the rate rises to 50,
// whose gap is 20, so tick 31 is already overdue.
TEST(FramePacing, RaisedRateFiresAtOnceAndIsReportedLate)
{
    kro_frame_pacer pacer;
    for (int tick = 1; tick <= 100; ++tick)
        frame_pacing_step(pacer, 10, 0, false);  // due at tick 100
    for (int tick = 1; tick <= 30; ++tick)
        EXPECT_FALSE(frame_pacing_step(pacer, 10, 0, false).due);
    kro_frame_step step = frame_pacing_step(pacer, 50, 0, false);
    EXPECT_TRUE(step.due);
    EXPECT_TRUE(step.late);
    EXPECT_EQ(step.elapsed, 31);
}

TEST(FramePacing, RateBelowOneIsTreatedAsOne)
{
    for (int rate : {0, -5}) {
        kro_frame_pacer pacer;
        int due = 0;
        for (int tick = 1; tick <= 2500; ++tick)
            due += frame_pacing_step(pacer, rate, 0, false).due;
        // One frame per second falls due at ticks 1000 and 2000 within the 2500.
        EXPECT_EQ(due, 2) << rate;
    }
}
