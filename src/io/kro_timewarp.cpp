/*
 * Starts, stops and reports a run of the simulated clock, whose state sits in the warp member of
 * global_iotimer. timewarp_run is a switch: it stops a run in progress, otherwise it reads the
 * settings, checks both texts, and only then writes speed, count, mode and start time into the
 * timer and fires the start event. The query functions also work without a timer and then give
 * neutral values.
 */
#include "io/kro_timewarp.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_timetext.h"
#include "io/kro_dialog_timewarp.h"
#include "io/kro_iotimer.h"

const char *const timewarp_section = "/io/dialog_timewarp";

namespace {

int64_t now_seconds()
{
    const int64_t ms = iotimer_clock ? iotimer_clock() : 0;
    // Rounds down for negative times too, where the division rounds toward zero: -1500 ms gives -1
    // - 1 = -2, while -2000 ms gives -2.
    return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

// A finite, positive decimal number that is the whole text (point as the
// decimal mark whatever the locale).
bool read_speed(const std::string &text, double &out)
{
    // from_chars takes no leading plus, so one is skipped by hand; a lone "+" leaves nothing and
    // is refused.
    const char *begin = text.data(), *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double v = 0;
    const auto result = std::from_chars(begin, end, v);
    if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(v) || v <= 0)
        return false;
    out = v;
    return true;
}

// A base-10 integer that is the whole text.
bool read_count(const std::string &text, int &out)
{
    const char *begin = text.data(), *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, out);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// Midnight in local time of the day that holds the given second.
int64_t local_midnight_ms(int64_t seconds)
{
    std::time_t t = std::time_t(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    // With -1 mktime works out for itself whether summer time holds at midnight; the flag
    // localtime_r found for the given second can differ on the day of a change.
    fields.tm_isdst = -1;
    return int64_t(std::mktime(&fields)) * 1000;
}

}  // namespace

void timewarp_run()
{
    kro_iotimer *timer = global_iotimer;
    if (!timer)
        return;
    if (timewarp_running()) {
        timewarp_stop();
        return;
    }

    int mode = 0, start_type = 0;
    std::string speed_text, count_text;
    {
        singleton_ref<kro_config> cfg;
        mode = cfg->get_int(timewarp_section, "steptype", 0);
        if (mode < 0 || mode > 2) {
            // An out-of-range type is clamped and stored back: 5 becomes 2, -3 becomes 0.
            mode = mode < 0 ? 0 : 2;
            cfg->set_int(timewarp_section, "steptype", mode);
        }
        start_type = cfg->get_int(timewarp_section, "starttimetype", 0);
        cfg->get_int(timewarp_section, "startdate", int(now_seconds()));
        speed_text = cfg->get_string(timewarp_section, "warpspeed", "10.0");
        count_text = cfg->get_string(timewarp_section, "stepcount", "10");
    }
    // "60.0 (1sec ~ 1min)": only the number counts.
    speed_text = speed_text.substr(0, speed_text.find(' '));

    double speed = 0;
    if (!read_speed(speed_text, speed)) {
        report_error("Cannot read warp speed, try eg. 10.0");
        return;
    }
    int count = 0;
    if (!read_count(count_text, count)) {
        report_error("Cannot read  step count, try eg. 10");
        return;
    }

    // Both texts have been read by now; the returns above leave the timer untouched.
    timer->warp.speed = speed;
    timer->warp.remaining = count;
    timer->warp.mode = t_warp_mode(mode);
    timer->warp.start_mark = show_clock_ms.load();

    // For a chosen start of 18:30:00 the clock begins at midnight plus 66600000 - 1000 = 66599000
    // ms.
    int64_t start = 0;
    if (start_type != 0) {
        int64_t date = 0;
        std::string time_of_day;
        {
            singleton_ref<kro_config> cfg;
            date = cfg->get_int(timewarp_section, "startdate", int(now_seconds()));
            time_of_day = cfg->get_string(timewarp_section, "starttime", "00:00:00");
        }
        // A second early, so that the chosen time's own events fire.
        start = local_midnight_ms(date) + parse_hms_to_ms(time_of_day) - 1000;
        timer->daily_due = true;
    } else {
        start = iotimer_clock ? iotimer_clock() : 0;
    }
    timer->warp.base_time = start;
    timer->clock = start;

    // Fired last, so that whatever handles the event finds the warp state and the clock complete.
    timer->fire(timer_warp_start);
}

void timewarp_stop()
{
    if (global_iotimer)
        global_iotimer->stop_warp();
}

bool timewarp_running()
{
    // The remaining count doubles as the run flag: at 0 the warp is over.
    return global_iotimer && global_iotimer->warp.remaining > 0;
}

double timewarp_speed()
{
    return timewarp_running() ? global_iotimer->warp.speed : 1.0;
}

std::string timewarp_date_text()
{
    return global_iotimer ? global_iotimer->warp.date_text : std::string();
}

std::string timewarp_time_text()
{
    return global_iotimer ? global_iotimer->warp.time_text : std::string();
}

void timewarp_define(wxWindow *parent)
{
    kro_dialog_timewarp dialog(parent, wxID_ANY, wxGetTranslation("Time Warp Setup"));
    dialog.read_settings();
    // Leaving the dialog any other way stores nothing. A running warp keeps its speed and count,
    // which timewarp_run has copied into the timer.
    if (dialog.ShowModal() == kro_id_timewarp_ok)
        dialog.write_settings();
}
