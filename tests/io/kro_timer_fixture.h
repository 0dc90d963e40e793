#pragma once
// What the timer and time-warp tests share: the timer device on a clock the
// test sets, in a zone the test names by its POSIX TZ text, with lines for
// the kinds it maps and a listener that records the kinds delivered.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "io/kro_iotimer.h"
#include "kro_io_fixture.h"

class timer_test : public io_test {
protected:
    void SetUp() override
    {
        io_test::SetUp();
        const char *tz = std::getenv("TZ");
        had_tz = tz != nullptr;
        if (tz)
            previous_tz = tz;
        use_zone("UTC0");
        for (const char *section : {"/timer/", "/io/dialog_timewarp"})
            cfg->remove_section(section);
        cfg->set_string("/windows/misc/", "latitude", "52.52");
        cfg->set_string("/windows/misc/", "longitude", "13.40");
        cfg->set_int("/windows/misc/", "suntimes_trigger_offset", 0);
        cfg->set_string("/windows/misc/", "timer_daily_triggertime", "12:00");
        previous_clock = iotimer_clock;
        iotimer_clock = [this] { return now; };
        previous_hooks = timer_shell_hooks;
        timer_shell_hooks = {};
        show_clock_ms = 0;
    }
    void TearDown() override
    {
        if (global_iotimer == timer.get())
            global_iotimer = nullptr;
        timer.reset();
        iotimer_clock = previous_clock;
        timer_shell_hooks = previous_hooks;
        if (had_tz)
            setenv("TZ", previous_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        io_test::TearDown();
    }

    static void use_zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Milliseconds of a local date and time in the zone in use.
    static int64_t local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
    {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;
        return int64_t(std::mktime(&fields)) * 1000 + ms;
    }
    static std::tm fields_of(int64_t t)
    {
        std::time_t s = std::time_t(t / 1000);
        std::tm fields{};
        localtime_r(&s, &fields);
        return fields;
    }

    // A timer made at the given time with a line for each kind listed.
    void make_timer(int64_t at, std::initializer_list<int> kinds)
    {
        now = at;
        timer.reset();
        cfg->remove_section("/timer/");
        timer = std::make_unique<kro_iotimer>();
        TiXmlElement map("map");
        for (int kind : kinds)
            map.InsertEndChild(write_iomapline(0, kind, "[no receiver]", "", 0, 0, 1));
        timer->merge_map(map);
        timer->add_listener(&listener);
        global_iotimer = timer.get();
    }
    // The kinds the tick at the given time delivers.
    std::vector<int> tick_at(int64_t at)
    {
        now = at;
        return tick();
    }
    std::vector<int> tick()
    {
        listener.events.clear();
        timer->dispatch();
        std::vector<int> kinds;
        for (const t_delivered &e : listener.events)
            kinds.push_back(e.keyB);
        return kinds;
    }

    int64_t now = 0;
    std::unique_ptr<kro_iotimer> timer;
    recording_listener listener;

private:
    bool had_tz = false;
    std::string previous_tz;
    std::function<int64_t()> previous_clock;
    t_timer_shell_hooks previous_hooks;
};
