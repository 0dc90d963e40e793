// The timer device: period, daily, sun and start-up events on a clock the
// test sets, its event texts, and sunrise and sunset against an almanac.
#include "io/kro_iotimer.h"

#include <cmath>
#include <string>

#include "kro_test_support.h"
#include "kro_timer_fixture.h"

namespace {

class IoTimer : public timer_test {};

using kinds = std::vector<int>;
// The order is the one in which the period test expects a single tick to report several kinds.
// Sunrise, sunset and the start events are left out, since no change of a calendar field raises
// them.
const std::initializer_list<int> all_periods = {timer_secondly, timer_minutely, timer_hourly, timer_daily,
                                                 timer_weekly,   timer_monthly,  timer_yearly, timer_century};

}  // namespace

TEST_F(IoTimer, EventTextsReadBothWays)
{
    // The text functions need no mapped line, so the list of kinds is empty.
    make_timer(local(2024, 6, 12, 8), {});
    EXPECT_EQ(timer->device_name(), "Timer");
    // The second key picks the text of a known event, whatever the first one is, here 7. The text
    // "---" needs both keys at -33: (0, -33) gives an empty text, just as the unknown kind 42
    // does.
    EXPECT_EQ(timer->event_to_text(7, 8), "sunrise");
    EXPECT_EQ(timer->event_to_text(0, 11), "system start");
    EXPECT_EQ(timer->event_to_text(-33, -33), "---");
    EXPECT_EQ(timer->event_to_text(0, 42), "");
    EXPECT_EQ(timer->event_to_text(0, -33), "");

    const struct {
        const char *text;
        int keyA, keyB;
    } reads[] = {{"secondly", 0, 0}, {"warp start", 0, 10}, {"Sunrise", -33, -33}, {"sunrise ", -33, -33},
                 {"", -33, -33}};
    for (const auto &r : reads) {
        // Starting from 5 shows that an unknown text sets both keys to -33 instead of leaving them
        // as they were. Matching is exact, so a capital letter or a trailing blank makes a text
        // unknown.
        int a = 5, b = 5;
        timer->text_to_event(r.text, a, b);
        EXPECT_EQ(std::make_pair(a, b), std::make_pair(r.keyA, r.keyB)) << r.text;
    }
    // The suggestions come in alphabetical order, and the "---" placeholder is not offered.
    EXPECT_EQ(timer->event_suggestions(),
              (std::vector<std::string>{"century", "daily", "hourly", "minutely", "monthly", "secondly", "sunrise",
                                        "sunset", "system start", "warp start", "weekly", "yearly"}));
}

TEST_F(IoTimer, PeriodsFireOnceWhenTheirFieldChanges)
{
    // Wednesday 12 June 2024, before the daily trigger time.
    make_timer(local(2024, 6, 12, 11, 59, 59), all_periods);
    // Half a second later the second field still reads 59, so nothing is due.
    EXPECT_EQ(tick_at(local(2024, 6, 12, 11, 59, 59, 500)), kinds{});
    // Second, minute and hour all change here, and 12:00 is also the daily trigger time.
    EXPECT_EQ(tick_at(local(2024, 6, 12, 12, 0, 0)),
              (kinds{timer_secondly, timer_minutely, timer_hourly, timer_daily}));
    EXPECT_EQ(tick_at(local(2024, 6, 12, 12, 0, 0, 999)), kinds{});
    // Three hours at once: one hourly, nothing caught up.
    EXPECT_EQ(tick_at(local(2024, 6, 12, 15, 0, 0)), kinds{timer_hourly});
    // The first tick of Monday starts a new ISO week; the daily event is
    // due again but waits for noon.
    EXPECT_EQ(tick_at(local(2024, 6, 17, 0, 0, 0)), (kinds{timer_hourly, timer_weekly}));
    // Minute and second were 0 at the previous tick and are 0 again, so only the hour counts as
    // changed, from 0 to 12.
    EXPECT_EQ(tick_at(local(2024, 6, 17, 12, 0, 0)), (kinds{timer_hourly, timer_daily}));
    // The hour is 12 as before, so hourly stays out although two weeks have passed. Day, ISO week
    // (25 to 27) and month differ.
    EXPECT_EQ(tick_at(local(2024, 7, 1, 12, 0, 0)), (kinds{timer_daily, timer_weekly, timer_monthly}));
    // 31 December 2099 and 1 January 2100 are both in ISO week 53 of 2099.
    EXPECT_EQ(tick_at(local(2099, 12, 31, 23, 59, 59)),
              (kinds{timer_secondly, timer_minutely, timer_hourly, timer_daily, timer_weekly, timer_monthly,
                     timer_yearly}));
    // The daily event is missing because hour 0 is before noon. The century turns with the year
    // 2100, where the first two digits go from 20 to 21.
    EXPECT_EQ(tick_at(local(2100, 1, 1, 0, 0, 0)),
              (kinds{timer_secondly, timer_minutely, timer_hourly, timer_monthly, timer_yearly, timer_century}));
}

TEST_F(IoTimer, KindsWithoutALineNeitherPostNorCount)
{
    make_timer(local(2024, 6, 12, 11, 59, 59), {timer_minutely});
    // fire() tells whether a line maps the kind. Only the minutely call posts something, and the
    // next tick delivers it.
    EXPECT_FALSE(timer->fire(timer_secondly));
    EXPECT_TRUE(timer->fire(timer_minutely));
    EXPECT_EQ(tick(), kinds{timer_minutely});
    EXPECT_EQ(tick_at(local(2024, 6, 12, 12, 0, 0)), kinds{timer_minutely});
    // The second has changed, but no line asks for secondly events.
    EXPECT_EQ(tick_at(local(2024, 6, 12, 12, 0, 1)), kinds{});
    // The daily flag is cleared even so: mapping it later waits for tomorrow.
    EXPECT_FALSE(timer->daily_due);
}

TEST_F(IoTimer, TheDailyEventComparesHourAndMinuteEachOnItsOwn)
{
    // One tick in June 2024 and whether it must bring the daily event. The steps of a case run in
    // order on the same timer, so an event already fired on that day stays quiet until the next
    // one.
    struct step {
        int day, hour, minute;
        bool daily;
    };
    // A trigger text must be plain hour and minute. With "12:00:00" or "noon" no step fires, not
    // even late in the evening.
    const struct {
        const char *trigger;
        int start_hour, start_minute;
        std::vector<step> steps;
    } cases[] = {
        // Started after the trigger time: due at once.
        {"12:00", 15, 30, {{12, 15, 30, true}, {12, 16, 0, false}, {13, 11, 59, false}, {13, 12, 0, true}}},
        // 15:10 is past 12:30, but the minute has to reach 30 as well.
        {"12:30", 15, 10, {{12, 15, 10, false}, {12, 15, 29, false}, {12, 15, 30, true}, {13, 12, 29, false},
                           {13, 12, 30, true}}},
        {"12:00:00", 11, 0, {{12, 12, 0, false}, {12, 18, 30, false}, {13, 12, 0, false}}},
        {"noon", 11, 0, {{12, 12, 0, false}, {12, 23, 59, false}}},
    };
    for (const auto &c : cases) {
        cfg->set_string("/windows/misc/", "timer_daily_triggertime", c.trigger);
        // A new timer for each case starts with its daily event still due, which the cases started
        // after the trigger time rely on.
        make_timer(local(2024, 6, 12, c.start_hour, c.start_minute), {timer_daily});
        for (const step &s : c.steps) {
            const kinds fired = tick_at(local(2024, 6, s.day, s.hour, s.minute));
            EXPECT_EQ(fired, s.daily ? kinds{timer_daily} : kinds{})
                << c.trigger << " on day " << s.day << " at " << s.hour << ":" << s.minute;
        }
    }
}

TEST_F(IoTimer, SunTimesMatchThePublishedAlmanac)
{
    // The almanac's minutes in UT; a rise before 0 is on the UT day before.
    const struct {
        const char *place;
        double latitude, longitude;
        int month, day;
        // Decimal hours. A set above 24 falls on the next UT day: 20:31 EDT is 0:31 UT, written as
        // 24 + 31/60.
        double rise, set;
    } days[] = {
        {"Berlin", 52.52, 13.40, 6, 21, 2 + 43 / 60.0, 19 + 33 / 60.0},
        {"Berlin", 52.52, 13.40, 12, 21, 7 + 15 / 60.0, 14 + 54 / 60.0},
        {"Sydney", -33.87, 151.21, 6, 21, -3.0, 6 + 54 / 60.0},          // 07:00 and 16:54 AEST
        {"New York", 40.7128, -74.006, 6, 21, 9 + 25 / 60.0, 24 + 31 / 60.0},  // 05:25 and 20:31 EDT
    };
    for (const auto &d : days) {
        double rise = 0, set = 0;
        // Longitude comes before latitude here, the reverse of the table. The result 0 means that
        // the sun both rises and sets on that day.
        EXPECT_EQ(sun_rise_set(2024, d.month, d.day, d.longitude, d.latitude, -35.0 / 60.0, 1, rise, set), 0);
        EXPECT_NEAR(rise, d.rise, 1.0 / 60) << d.place << " " << d.month;
        EXPECT_NEAR(set, d.set, 1.0 / 60) << d.place << " " << d.month;
    }
    double rise = 0, set = 0;
    // Where the sun does not cross the horizon the result tells which side it stays on: 1 for up
    // all day, -1 for down all day. The southern case in December checks that the sign of the
    // latitude counts.
    EXPECT_EQ(sun_rise_set(2024, 6, 21, 13.40, 80.0, -35.0 / 60.0, 1, rise, set), 1);
    EXPECT_EQ(sun_rise_set(2024, 12, 21, 13.40, 80.0, -35.0 / 60.0, 1, rise, set), -1);
    EXPECT_EQ(sun_rise_set(2024, 12, 21, 13.40, -80.0, -35.0 / 60.0, 1, rise, set), 1);
}

TEST_F(IoTimer, SunTestTurnsAtTheLocalMinuteOfRiseAndSet)
{
    const struct {
        const char *latitude, *longitude;
        const char *zone;
        // zone_minutes is the zone's distance from UT on 21 June, positive to the east. The zone
        // texts use the opposite sign, so "IST-5:30" is 330, and New York in summer time is -240.
        int zone_minutes, offset;
    } cases[] = {
        {"52.52", "13.40", "UTC0", 0, 0},
        {"52.52", "13.40", "IST-5:30", 330, 0},
        {"52.52", "13.40", "CET-1CEST,M3.5.0,M10.5.0/3", 120, 0},  // summer time on that day
        {"52.52", "13.40", "UTC0", 0, 30},                          // 30 minutes earlier and later
        {"-33.87", "151.21", "AEST-10", 600, 0},
        {"40.7128", "-74.006", "EST5EDT,M3.2.0,M11.1.0", -240, 0},
    };
    for (const auto &c : cases) {
        use_zone(c.zone);
        cfg->set_string("/windows/misc/", "latitude", c.latitude);
        cfg->set_string("/windows/misc/", "longitude", c.longitude);
        cfg->set_int("/windows/misc/", "suntimes_trigger_offset", c.offset);
        double rise = 0, set = 0;
        sun_rise_set(2024, 6, 21, std::stod(c.longitude), std::stod(c.latitude), -35.0 / 60.0, 1, rise, set);
        // The first whole minute not before the rise. A rise at minute 163.2 UT gives 164; with an
        // offset of 30 it is 133.2 and gives 134.
        const int up = int(std::ceil(rise * 60 + c.zone_minutes - c.offset));
        // The first minute that counts as down, as the minute of the sunset itself is still up: a
        // set at 1173.4 gives 1174. The offset is added here, so it lengthens the day at both
        // ends.
        const int down = int(std::floor(set * 60 + c.zone_minutes + c.offset)) + 1;
        // Sampling 30 seconds into the minute shows that seconds are ignored: with a rise at
        // 163.2, the time 163:30 still counts as down.
        auto at = [](int minute) { return local(2024, 6, 21, minute / 60, minute % 60, 30); };
        EXPECT_FALSE(iotimer_sun_is_up(at(up - 1))) << c.zone << " " << c.offset;
        EXPECT_TRUE(iotimer_sun_is_up(at(up))) << c.zone << " " << c.offset;
        // Berlin's sunset in the 5:30 zone falls after local midnight (about 1173 + 330 = 1503
        // minutes), so this day has no minute to check.
        if (down < 24 * 60) {
            EXPECT_TRUE(iotimer_sun_is_up(at(down - 1))) << c.zone << " " << c.offset;
            EXPECT_FALSE(iotimer_sun_is_up(at(down))) << c.zone << " " << c.offset;
        }
    }

    // Words where numbers belong count as the defaults 52.5 and 13.5.
    use_zone("UTC0");
    cfg->set_int("/windows/misc/", "suntimes_trigger_offset", 0);
    double rise = 0, set = 0;
    sun_rise_set(2024, 6, 21, 13.5, 52.5, -35.0 / 60.0, 1, rise, set);
    cfg->set_string("/windows/misc/", "latitude", "north");
    cfg->set_string("/windows/misc/", "longitude", "13.4E");
    const int up = int(std::ceil(rise * 60));
    EXPECT_FALSE(iotimer_sun_is_up(local(2024, 6, 21, up / 60, up % 60) - 60000));
    EXPECT_TRUE(iotimer_sun_is_up(local(2024, 6, 21, up / 60, up % 60)));
}

TEST_F(IoTimer, SunriseAndSunsetFireOnTheTickThatCrossesThem)
{
    // Started at night: the start itself fires nothing.
    make_timer(local(2024, 6, 21, 1, 0), {timer_sunrise, timer_sunset});
    EXPECT_EQ(tick(), kinds{});
    EXPECT_EQ(tick_at(local(2024, 6, 21, 2, 40)), kinds{});
    // Sunrise is at about 2:43, between this tick and the one before. The event comes from the sun
    // test changing between two ticks, so it arrives with the first tick after the crossing.
    EXPECT_EQ(tick_at(local(2024, 6, 21, 2, 50)), kinds{timer_sunrise});
    EXPECT_EQ(tick_at(local(2024, 6, 21, 12, 0)), kinds{});
    EXPECT_EQ(tick_at(local(2024, 6, 21, 19, 40)), kinds{timer_sunset});

    // Within the polar day the sun test stays up from hour to hour.
    cfg->set_string("/windows/misc/", "latitude", "80");
    // The 48 hourly ticks pass a midnight as well, so a change of date must not look like a sunset
    // or a sunrise.
    make_timer(local(2024, 6, 20, 0, 0), {timer_sunrise, timer_sunset});
    for (int hour = 0; hour < 48; ++hour)
        EXPECT_EQ(tick_at(local(2024, 6, 20) + hour * 3600000LL), kinds{}) << hour;
}

TEST_F(IoTimer, SystemStartFiresOnceAndItsForwardedTextReadsBack)
{
    make_timer(local(2024, 6, 12, 8), {timer_system_start, timer_warp_start});
    iotimer_fire_system_start();
    // The call only posts the event; the next tick delivers it and the one after finds nothing
    // left.
    EXPECT_EQ(tick(), kinds{timer_system_start});
    EXPECT_EQ(tick(), kinds{});

    // The command a forwarded event becomes quotes a text with a blank.
    for (const char *text : {"system start", "warp start"}) {
        // The event is turned into its command text and fed back in as a simulated command, so it
        // must arrive with the same key that text_to_event reads from the name.
        io_simulate_commands(io_event_command(timer->device_name(), text, 0.0f, io_event_value));
        int a = 0, b = 0;
        timer->text_to_event(text, a, b);
        EXPECT_EQ(tick(), kinds{b}) << text;
    }

    // Without a line for system start the call posts nothing.
    make_timer(local(2024, 6, 12, 8), {});
    iotimer_fire_system_start();
    EXPECT_EQ(tick(), kinds{});
}

TEST_F(IoTimer, DoOnlyWarpsHoldsPostedEventsUntilUnchecked)
{
    make_timer(local(2024, 6, 12, 8), {timer_secondly});
    bool only_warps = true;
    // The hook reads the local variable through a reference, so changing it below takes effect
    // without a new timer.
    timer_shell_hooks.do_only_warps = [&] { return only_warps; };
    timer->post_event(0, timer_system_start, 0.0f, io_event_value, io_device_timer);
    EXPECT_EQ(tick_at(local(2024, 6, 12, 8, 0, 5)), kinds{});
    EXPECT_EQ(tick_at(local(2024, 6, 12, 8, 0, 6)), kinds{});
    EXPECT_EQ(timer->clock, local(2024, 6, 12, 8)) << "the clock stands still";
    only_warps = false;
    // The clock still stood at 8:00:00, so the seven seconds bring a single secondly event,
    // together with the event posted earlier.
    EXPECT_EQ(tick_at(local(2024, 6, 12, 8, 0, 7)), (kinds{timer_secondly, timer_system_start}));
}
