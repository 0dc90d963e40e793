#pragma once
// The Timer control device: the passing of time as events. Each frame's tick
// compares the time with the previous tick's and fires the start of a new
// second, minute, hour, ISO week, month, year and century, a daily event at
// the configured time of day, sunrise and sunset at the configured place,
// and, from outside the tick, the start of a time warp and the end of the
// program's start-up. keyA is always 0, keyB the kind; an event is posted
// only when a mapping line uses its kind.
//
// The device also keeps the timer clock (the last tick's time), which the
// playlist's date and time conditions read, and the state of the time warp
// (kro_timewarp.h), during which the tick runs on a simulated clock.
//
// Times are milliseconds since 1970-01-01 00:00 UTC; their calendar fields
// are local time as the process's TZ gives it. GUI thread only, but for the
// base's post_event.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "io/kro_iobase.h"
#include "io/kro_iokinds.h"

// The timer's kinds, keyB of its events.
enum : int {
    timer_secondly = 0,
    timer_minutely = 1,
    timer_hourly = 2,
    timer_daily = 3,
    timer_weekly = 4,
    timer_monthly = 5,
    timer_yearly = 6,
    timer_century = 7,
    timer_sunrise = 8,
    timer_sunset = 9,
    timer_warp_start = 10,
    timer_system_start = 11,
};

// Where the timer and the time warp read the current time. The system's
// real-time clock unless replaced (tests set their own).
extern std::function<int64_t()> iotimer_clock;

// What the timer asks of the shell: whether the menu item "Do only warps" is
// checked (false without a menu bar, or when the shell installed nothing).
struct t_timer_shell_hooks {
    std::function<bool()> do_only_warps;
};
extern t_timer_shell_hooks timer_shell_hooks;

// How a time warp counts down its run.
enum class t_warp_mode : int {
    events_triggered = 0,
    seconds_real = 1,
    seconds_simulated = 2,
};

// A time warp: runs while remaining is above 0.
struct t_timewarp_state {
    int remaining = 0;
    t_warp_mode mode = t_warp_mode::events_triggered;
    double speed = 1.0;
    int start_mark = 0;      // the show clock (ms) when the warp started
    int64_t base_time = 0;   // the simulated time at the start mark
    std::string date_text;   // "%Y-%m-%d" of the simulated time, local
    std::string time_text;   // "%H:%M:%S"
};

class kro_iotimer : public kro_iobase {
public:
    kro_iotimer();
    ~kro_iotimer() override;

    // The twelve event texts in byte order.
    std::vector<std::string> event_suggestions() override;
    // The per-frame tick, then the base's delivery.
    void dispatch() override;
    std::string device_name() override { return "Timer"; }
    // "---" for no keys, the kind's text for keyB whatever keyA is, the empty
    // text for a keyB that is no kind.
    std::string event_to_text(int keyA, int keyB) override;
    // An exact (case-sensitive) event text gives 0 and its kind; any other
    // text -33 and -33.
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;

    // Posts the kind (value 0, absolute, source timer) when a mapping line
    // uses it; true when posted.
    bool fire(int kind);

    // Ends a running warp: the clock returns to the current time and the sun
    // state is taken for it, so that nothing fires for the return.
    void stop_warp();

    int64_t clock = 0;       // the last tick's time
    bool sun_up = false;     // the sun test at the last change
    bool daily_due = true;   // the day's daily event is still to fire
    t_timewarp_state warp;

private:
    // This tick's time: the current or, during a warp, the simulated time.
    int64_t tick_time();

    std::map<std::string, int> kinds_by_text;
    std::map<int, std::string> texts_by_kind;
};

extern kro_iotimer *global_iotimer;
// The kind's row in the device table.
extern const kro_iokind kro_iotimer_kind;

// Raises the timer's "system start" event when a mapping line uses it.
void iotimer_fire_system_start();
// The timer clock; the current time while there is no timer device.
int64_t iotimer_clock_time();
// Whether the sun is up at t at the place of "/windows/misc/" "latitude" and
// "longitude", widened by "suntimes_trigger_offset" minutes on both sides.
bool iotimer_sun_is_up(int64_t t);
// Rise and set of the sun's upper limb (upper_limb non-zero) or centre at
// the altitude in degrees, in hours of Universal Time on that day; -1 when
// the sun stays below the altitude all day, +1 when above, else 0. Degrees
// north and east are positive.
int sun_rise_set(int year, int month, int day, double longitude, double latitude, double altitude, int upper_limb,
                 double &rise, double &set);
