// The time warp: the timer's simulated clock started from the stored
// settings, the events it fires, how each run mode ends it, and the texts
// it refuses.
#include "io/kro_timewarp.h"

#include <algorithm>
#include <cmath>

#include "kro_test_support.h"
#include "kro_timer_fixture.h"

namespace {

using kinds = std::vector<int>;

// Stores the warp settings and then starts the warp from them, the way the tests below use it:
// make_timer first, then settings, then run_warp, then ticks at chosen values of the show clock.
// The real clock of the fixture stays where it is unless tick_at moves it.
class IoTimeWarp : public timer_test {
protected:
    // The mode says what the count measures: 0 counts ticks that fired, 1 seconds of the show
    // clock, 2 simulated seconds. Speed and count are passed as text because the warp parses them
    // itself and can refuse them.
    void settings(int start_type, int64_t start_date, const std::string &start_time, const std::string &speed,
                  const std::string &count, int mode)
    {
        cfg->set_int(timewarp_section, "starttimetype", start_type);
        // The date is stored in seconds while local() gives milliseconds. The year 2030 still fits
        // an int, at about 1.89 billion.
        cfg->set_int(timewarp_section, "startdate", int(start_date / 1000));
        cfg->set_string(timewarp_section, "starttime", start_time);
        cfg->set_string(timewarp_section, "warpspeed", speed);
        cfg->set_string(timewarp_section, "stepcount", count);
        cfg->set_int(timewarp_section, "steptype", mode);
    }
    // What starting the warp reported.
    std::vector<std::string> run_warp()
    {
        // Each run starts from the same error state, whatever earlier runs in the test have
        // reported.
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
        kro_test::error_capture capture;
        kro_log_sink *previous = kro_set_log_sink(&capture);
        timewarp_run();
        // The sink has to be put back before the function returns, because capture is a local
        // object.
        kro_set_log_sink(previous);
        return capture.errors;
    }
    // The kinds of the tick at the show clock's ms.
    kinds tick_show(int ms)
    {
        show_clock_ms = ms;
        return tick();
    }
    static int count_of(const kinds &fired, int kind) { return int(std::count(fired.begin(), fired.end(), kind)); }
};

const std::initializer_list<int> all_periods = {timer_secondly, timer_minutely, timer_hourly, timer_daily,
                                                 timer_weekly,   timer_monthly,  timer_yearly, timer_century};

}  // namespace

TEST_F(IoTimeWarp, ADateStartBeginsASecondEarlyAndFiresEachChangeOnce)
{
    make_timer(local(2024, 6, 12, 8), all_periods);
    // The 17:45 in the start date has no effect: the warp takes the day from it and the time from
    // the start time text.
    settings(1, local(2030, 1, 1, 17, 45), "00:00:00", "3600.0 (1sec ~ 1hr)", "100000", 2);
    // A start other than 0 shows that the simulated time is counted from the show clock at the
    // moment the warp starts.
    show_clock_ms = 1000;
    EXPECT_TRUE(run_warp().empty());
    ASSERT_TRUE(timewarp_running());
    EXPECT_EQ(timewarp_speed(), 3600.0);
    // One second before midnight, so that the first tick crosses into the start day and sees the
    // changes that day begins with.
    EXPECT_EQ(timer->clock, local(2029, 12, 31, 23, 59, 59));

    // 40 ms of show clock are 144 simulated seconds.
    EXPECT_EQ(tick_show(1040), (kinds{timer_secondly, timer_minutely, timer_hourly, timer_monthly, timer_yearly}));
    EXPECT_EQ(timewarp_date_text(), "2030-01-01");
    EXPECT_EQ(timewarp_time_text(), "00:02:23");
    int dailies = 0, daily_hour = -1;
    // 320 ticks of 144 seconds are 46080 seconds, or 12.8 hours. The run therefore passes noon
    // once and stops well before the next midnight.
    for (int ms = 1080; ms <= 1000 + 40 * 320; ms += 40) {
        const kinds fired = tick_show(ms);
        EXPECT_EQ(count_of(fired, timer_monthly) + count_of(fired, timer_yearly) + count_of(fired, timer_weekly), 0);
        if (count_of(fired, timer_daily)) {
            ++dailies;
            daily_hour = fields_of(timer->clock).tm_hour;
        }
    }
    EXPECT_EQ(dailies, 1);
    EXPECT_EQ(daily_hour, 12);

    // A second run stops it: back on the real clock, nothing caught up.
    EXPECT_TRUE(run_warp().empty());
    EXPECT_FALSE(timewarp_running());
    EXPECT_EQ(timewarp_speed(), 1.0);
    // The test never moved now, so the timer has to be back at the very moment it was made.
    EXPECT_EQ(timer->clock, now);
    EXPECT_EQ(timewarp_date_text(), "");
    EXPECT_EQ(tick(), kinds{});
}

TEST_F(IoTimeWarp, AtSpeedTenTheStartDaysDailyEventFiresAtOnce)
{
    make_timer(local(2024, 6, 12, 8), all_periods);
    settings(1, local(2030, 1, 1), "00:00:00", "10.0", "100000", 2);
    EXPECT_TRUE(run_warp().empty());
    // 40 ms at speed 10 are 400 simulated milliseconds, which is not enough to leave 23:59:59. No
    // second has changed, so the daily event is the only one delivered.
    EXPECT_EQ(tick_show(40), kinds{timer_daily});
    EXPECT_EQ(timewarp_time_text(), "23:59:59");
}

TEST_F(IoTimeWarp, TextsThatAreNoNumbersStartNothing)
{
    const std::string speed_error = "Cannot read warp speed, try eg. 10.0";
    const std::string count_error = "Cannot read  step count, try eg. 10";
    // A speed may be followed by a blank and a note, as in the first row, but not by stray
    // letters, and it has to be finite and above zero. A count has to be a whole number.
    const struct {
        const char *speed, *count;
        std::string error;
        bool runs;
    } cases[] = {
        {"86400.0 (1sec ~ 1d)", "10", "", true},
        {"10.0", "0", "", false},  // the start steps run, but no warp
        {"abc", "10", speed_error, false},
        {"0", "10", speed_error, false},
        {"-10.0", "10", speed_error, false},
        {"inf", "10", speed_error, false},
        {"nan", "10", speed_error, false},
        {"10.0x", "10", speed_error, false},
        {"10.0", "ten", count_error, false},
        {"10.0", "1.5", count_error, false},
    };
    for (const auto &c : cases) {
        make_timer(local(2024, 6, 12, 8), {timer_warp_start});
        settings(0, now, "00:00:00", c.speed, c.count, 0);
        const std::vector<std::string> errors = run_warp();
        EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
            << c.speed << " / " << c.count;
        EXPECT_EQ(timewarp_running(), c.runs) << c.speed << " / " << c.count;
        // The start event follows the texts, not the warp: a count of 0 delivers it although
        // nothing runs, and a refused text delivers none.
        EXPECT_EQ(tick(), c.error.empty() ? kinds{timer_warp_start} : kinds{}) << c.speed << " / " << c.count;
        if (c.runs) {
            EXPECT_EQ(timewarp_speed(), 86400.0);
        }
        // A warp left running would turn the run_warp of the next row into a stop.
        timewarp_stop();
    }
}

TEST_F(IoTimeWarp, EventsTriggeredCountsTicksThatFired)
{
    make_timer(local(2024, 6, 12, 8), {timer_secondly});
    settings(0, now, "00:00:00", "10.0", "10", 0);
    EXPECT_TRUE(run_warp().empty());
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(timewarp_running()) << step;
        // 100 ms at speed 10 are exactly one simulated second. The tick 10 ms later is at 1.1
        // seconds, still within it.
        EXPECT_EQ(tick_show(step * 100), kinds{timer_secondly}) << step;
        // A tick within the same simulated second fires nothing and counts
        // nothing.
        EXPECT_EQ(tick_show(step * 100 + 10), kinds{}) << step;
    }
    EXPECT_FALSE(timewarp_running());
    EXPECT_EQ(timer->clock, now);
    EXPECT_EQ(tick(), kinds{}) << "the return to the real time fires nothing";
}

TEST_F(IoTimeWarp, SecondsRealAndSimulatedEndInTheirTick)
{
    const struct {
        int mode;
        const char *count;
        int last_running_ms, ending_ms;
    } cases[] = {{1, "10", 10000, 10040}, {2, "600", 10000, 10040}};
    // Both rows describe the same moment: 10 seconds of show clock at speed 60 are 600 simulated
    // seconds. At exactly 10000 ms the warp still runs; the limit has to be passed before it ends.
    for (const auto &c : cases) {
        make_timer(local(2024, 6, 12, 8), {timer_minutely});
        settings(0, now, "00:00:00", "60.0 (1sec ~ 1min)", c.count, c.mode);
        show_clock_ms = 0;
        EXPECT_TRUE(run_warp().empty());
        tick_show(c.last_running_ms);
        EXPECT_TRUE(timewarp_running()) << c.mode;
        tick_show(c.ending_ms);
        EXPECT_FALSE(timewarp_running()) << c.mode;
        // The ending tick still ran on the simulated clock, ten minutes on.
        EXPECT_EQ(timer->clock, now + int64_t(c.ending_ms) * 60) << c.mode;
        // 10040 ms times 60 are 602.4 seconds, so 08:00:00 has become 08:10:02.
        EXPECT_EQ(timewarp_time_text(), "08:10:02") << c.mode;
        // Then the real clock is compared with it once.
        EXPECT_EQ(tick_show(c.ending_ms + 40), kinds{timer_minutely}) << c.mode;
        EXPECT_EQ(tick_show(c.ending_ms + 80), kinds{}) << c.mode;
    }
}

TEST_F(IoTimeWarp, AWarpAcrossTheChangeToSummerTime)
{
    // Central European time: the clocks go forward on the last Sunday of March, which in 2024 is
    // the 31st, the start date below.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    make_timer(local(2024, 3, 1, 8), {timer_hourly, timer_sunrise});
    settings(1, local(2024, 3, 31), "00:00:00", "3600", "100000", 2);
    EXPECT_TRUE(run_warp().empty());
    std::vector<int> hours;
    int sunrise_minute = -1;
    // 200 ticks of 144 seconds are 8 hours. Begun at 23:59:59 the evening before, they end at
    // 08:59:59 and not 07:59:59, because the clock skips an hour on the way.
    for (int ms = 40; ms <= 40 * 200; ms += 40) {
        const kinds fired = tick_show(ms);
        const std::tm at = fields_of(timer->clock);
        if (count_of(fired, timer_hourly))
            hours.push_back(at.tm_hour);
        if (count_of(fired, timer_sunrise)) {
            EXPECT_EQ(sunrise_minute, -1) << "sunrise fires once";
            sunrise_minute = at.tm_hour * 60 + at.tm_min;
        }
    }
    // 02:00 never happens that day.
    EXPECT_EQ(hours, (std::vector<int>{0, 1, 3, 4, 5, 6, 7, 8}));
    double rise = 0, set = 0;
    sun_rise_set(2024, 3, 31, 13.40, 52.52, -35.0 / 60.0, 1, rise, set);
    // The expected minute, worked out apart from the timer: rise is in hours of universal time,
    // and 120 minutes are added for summer time. A tick moves 2.4 minutes, so the event may come
    // up to 3 minutes after it.
    const int first_up = int(std::ceil(rise * 60 + 120));
    EXPECT_GE(sunrise_minute, first_up);
    EXPECT_LE(sunrise_minute, first_up + 3);
}

TEST_F(IoTimeWarp, DoOnlyWarpsLetsTheTimerRunOnlyDuringAWarp)
{
    make_timer(local(2024, 6, 12, 8), {timer_secondly, timer_warp_start});
    timer_shell_hooks.do_only_warps = [] { return true; };
    settings(0, now, "00:00:00", "10.0", "100", 2);
    // Two real seconds pass and a line for the seconds exists, yet nothing is delivered, because
    // the hook allows the timer to run during a warp only.
    EXPECT_EQ(tick_at(now + 2000), kinds{});
    EXPECT_TRUE(run_warp().empty());
    // 100 ms at speed 10 make one second, so the change of second arrives together with the start
    // event.
    EXPECT_EQ(tick_show(100), (kinds{timer_secondly, timer_warp_start}));
    timewarp_stop();
    EXPECT_EQ(tick_at(now + 5000), kinds{});
}
