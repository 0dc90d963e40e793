/*
 * Turns the passing of time into events by comparing two moments. Each dispatch takes the tick's
 * time from tick_time, real or simulated by a warp, splits it and the previous tick's time into
 * local calendar fields, and fires a kind for what differs. Sunrise and sunset come from the same
 * idea: iotimer_sun_is_up calculates the state through sun_rise_set, and a change against the
 * stored one fires. The state carried between ticks is clock, sun_up, daily_due and warp, so it
 * must be updated only after the comparisons that read it.
 */
#include "io/kro_iotimer.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "io/kro_timewarp.h"

kro_iotimer *global_iotimer = nullptr;

// The device's row: code and names; how it is made, removed and found;
// its places in the shutdown order, the show file and the device choice.
const kro_iokind kro_iotimer_kind{io_device_timer, "timer", "timer device", "Timer",
                                  io_kind_create<kro_iotimer, global_iotimer>,
                                  io_kind_destroy<kro_iotimer, global_iotimer>,
                                  io_kind_instance<kro_iotimer, global_iotimer>,
                                  4, 3, 4};

std::function<int64_t()> iotimer_clock = [] {
    using namespace std::chrono;
    return int64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
};

t_timer_shell_hooks timer_shell_hooks;

namespace {

const char *const misc_section = "/windows/misc/";

// The position in this table is the kind, so the order must follow the timer enum: "daily" at
// index 3 is timer_daily. The constructor reads entries up to timer_system_start, so a new kind
// needs its text here too.
const char *const kind_texts[] = {
    "secondly", "minutely", "hourly",  "daily",      "weekly",     "monthly",
    "yearly",   "century",  "sunrise", "sunset",     "warp start", "system start",
};

int64_t now_ms()
{
    return iotimer_clock ? iotimer_clock() : 0;
}

// The calendar fields of t in local time.
std::tm local_fields(int64_t t)
{
    // Rounds down instead of towards zero, so times before 1970 fall in the right second: -1500 ms
    // gives -1 - 1 = -2.
    std::time_t seconds = std::time_t(t / 1000 - (t % 1000 < 0 ? 1 : 0));
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return fields;
}

// The ISO 8601 week number: weeks begin on Monday, week 1 holds the year's
// first Thursday.
int iso_week(const std::tm &fields)
{
    char text[8] = {};
    std::strftime(text, sizeof text, "%V", &fields);
    return std::atoi(text);
}

// A whole base-10 number with an optional sign and nothing else.
bool whole_int(const std::string &text, int &out)
{
    const char *begin = text.data(), *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    // from_chars takes no leading plus sign, hence the skip above. On trailing text the result is
    // false but out may already be written: "12x" leaves 12 in it.
    const auto result = std::from_chars(begin, end, out);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// A finite decimal number (optional sign, point as the decimal mark whatever
// the locale) that is the whole text.
bool whole_number(const std::string &text, double &out)
{
    const char *begin = text.data(), *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double v = 0;
    const auto result = std::from_chars(begin, end, v);
    // from_chars also reads "inf" and "nan", which the finite test turns away; out keeps its value
    // on every failure.
    if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

constexpr double rad = 0.017453292519943295;
constexpr double deg = 57.29577951308232;

// Brings an angle into 0 up to 360: -30 becomes 330.
double revolution(double x)
{
    return x - 360.0 * std::floor(x / 360.0);
}
// Brings an angle into -180 up to 180, for signed differences: 190 becomes -170.
double rev180(double x)
{
    return x - 360.0 * std::floor(x / 360.0 + 0.5);
}
double sind(double x)
{
    return std::sin(x * rad);
}
double cosd(double x)
{
    return std::cos(x * rad);
}
double atan2d(double y, double x)
{
    return deg * std::atan2(y, x);
}

}  // namespace

int sun_rise_set(int year, int month, int day, double longitude, double latitude, double altitude, int upper_limb,
                 double &rise, double &set)
{
    // Days since 2000 Jan 0.0 UT, at local noon of the place.
    const long day_number = 367L * year - (7L * (year + (month + 9) / 12)) / 4 + (275L * month) / 9 + day - 730530L;
    // Noon comes earlier in UT the further east the place lies: 2000-01-01 is day 1, so at 90
    // degrees east d is 1 + 0.5 - 0.25 = 1.25.
    const double d = double(day_number) + 0.5 - longitude / 360.0;

    const double gmst0 = revolution(818.9874 + 0.985647352 * d);
    const double sidtime = revolution(gmst0 + 180.0 + longitude);

    // The sun's ecliptic longitude and distance.
    const double M = revolution(356.047 + 0.9856002585 * d);
    const double w = 282.9404 + 4.70935e-5 * d;
    const double e = 0.016709 - 1.151e-9 * d;
    // Kepler's equation solved by a single approximation step, which is enough for an orbit this
    // close to a circle; deg converts the correction, as M is in degrees.
    const double E = M + e * deg * sind(M) * (1.0 + e * cosd(M));
    double x = cosd(E) - e;
    double y = sind(E) * std::sqrt(1.0 - e * e);
    const double r = std::sqrt(x * x + y * y);
    const double v = atan2d(y, x);
    double L = v + w;
    // One subtraction is enough: v is at most 180 and w about 283, so L stays well below 720.
    if (L >= 360.0)
        L -= 360.0;

    // Right ascension and declination.
    x = r * cosd(L);
    y = r * sind(L);
    const double obliquity = 23.4393 - 3.563e-7 * d;
    // z needs the ecliptic y, so it is taken before the next line overwrites y with the equatorial
    // one.
    const double z = y * sind(obliquity);
    y = y * cosd(obliquity);
    const double ra = atan2d(y, x);
    const double dec = atan2d(z, std::sqrt(x * x + y * y));

    // The hour in UT at which the sun stands due south, at 15 degrees an hour. A sidereal angle
    // 13.5 degrees ahead of the sun gives 12 - 0.9 = 11.1.
    const double tsouth = 12.0 - rev180(sidtime - ra) / 15.0;
    // The upper limb shows while the centre is still one apparent radius lower, and that radius
    // shrinks with the distance r.
    if (upper_limb)
        altitude -= 0.2666 / r;

    // The cosine of the hour angle at which the sun reaches the altitude. Outside -1 to 1 there is
    // no such angle, so acos is called only between them; c = 0 gives 90 degrees, 6 hours either
    // side of tsouth.
    const double c = (sind(altitude) - sind(latitude) * sind(dec)) / (cosd(latitude) * cosd(dec));
    int result = 0;
    double t = 0;
    if (c >= 1.0) {
        result = -1;
        t = 0;
    } else if (c <= -1.0) {
        result = 1;
        t = 12.0;
    } else {
        t = deg * std::acos(c) / 15.0;
    }
    // Not wrapped into 0 to 24: rise can be negative and set above 24 when the event falls on a
    // neighbouring UT day.
    rise = tsouth - t;
    set = tsouth + t;
    return result;
}

bool iotimer_sun_is_up(int64_t t)
{
    std::string latitude_text, longitude_text;
    int offset = 0;
    {
        singleton_ref<kro_config> cfg;
        latitude_text = cfg->get_string(misc_section, "latitude", "52.5");
        longitude_text = cfg->get_string(misc_section, "longitude", "13.5");
        offset = cfg->get_int(misc_section, "suntimes_trigger_offset", 0);
    }
    double latitude = 52.5, longitude = 13.5;
    if (!whole_number(latitude_text, latitude))
        latitude = 52.5;
    if (!whole_number(longitude_text, longitude))
        longitude = 13.5;

    const std::tm fields = local_fields(t);
    double rise = 0, set = 0;
    // The altitude of -35 arc minutes allows for the refraction of the air at the horizon.
    const int result = sun_rise_set(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, longitude, latitude,
                                    -35.0 / 60.0, 1, rise, set);
    // On days without a rise or set the answer holds for the whole day and the trigger offset
    // plays no part.
    if (result > 0)
        return true;
    if (result < 0)
        return false;

    // Minutes of the local day; the rise and set move by the zone's offset
    // at t, so half-hour zones and days of a daylight-saving change count.
    const double now = fields.tm_hour * 60.0 + fields.tm_min;
    const double zone = double(fields.tm_gmtoff / 60);
    const double R = rise * 60.0 + zone, S = set * 60.0 + zone, P = offset;
    // With a rise at minute 360, a set at 1080 and an offset of 30, the sun counts as up from 330
    // to 1110; an offset of -30 narrows that to 390 to 1050.
    return (R - P <= now && now <= S + P) || (S + P <= now && now <= R - P);
}

kro_iotimer::kro_iotimer() : kro_iobase(kro_iotimer_kind.name, kro_iotimer_kind.code)
{
    for (int kind = 0; kind <= timer_system_start; ++kind) {
        kinds_by_text[kind_texts[kind]] = kind;
        texts_by_kind[kind] = kind_texts[kind];
    }
    // Sets clock and sun_up to the present; with clock at 0 the first tick would be compared with
    // 1970.
    stop_warp();
    daily_due = true;
}

kro_iotimer::~kro_iotimer() = default;

std::vector<std::string> kro_iotimer::event_suggestions()
{
    std::vector<std::string> texts;
    for (const auto &entry : kinds_by_text)
        texts.push_back(entry.first);
    return texts;
}

std::string kro_iotimer::event_to_text(int keyA, int keyB)
{
    if (keyA == io_no_key && keyB == io_no_key)
        return "---";
    const auto it = texts_by_kind.find(keyB);
    return it == texts_by_kind.end() ? std::string() : it->second;
}

void kro_iotimer::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    const auto it = kinds_by_text.find(text);
    if (it == kinds_by_text.end()) {
        keyA = keyB = io_no_key;
        return;
    }
    keyA = 0;
    keyB = it->second;
}

bool kro_iotimer::fire(int kind)
{
    if (!has_key(0, kind))
        return false;
    post_event(0, kind, 0.0f, io_event_value, io_device_timer);
    return true;
}

void kro_iotimer::stop_warp()
{
    warp.remaining = 0;
    warp.date_text.clear();
    warp.time_text.clear();
    const int64_t now = now_ms();
    warp.base_time = now;
    clock = now;
    sun_up = iotimer_sun_is_up(now);
}

int64_t kro_iotimer::tick_time()
{
    if (warp.remaining <= 0)
        return now_ms();
    // The warp runs on the show clock: at speed 3600, 1000 ms of it move the simulated time on by
    // one hour.
    const float elapsed = float(show_clock_ms.load() - warp.start_mark);
    const float warped = float(double(elapsed) * warp.speed);
    // In both seconds modes remaining is the length of the run and is not counted down: with 10,
    // the run ends once more than 10000 ms have passed, real or simulated. The tick that ends it
    // still returns simulated time.
    if (warp.mode == t_warp_mode::seconds_real && elapsed > float(warp.remaining) * 1000.0f)
        warp.remaining = 0;
    else if (warp.mode == t_warp_mode::seconds_simulated && warped > float(warp.remaining) * 1000.0f)
        warp.remaining = 0;
    const int64_t t = warp.base_time + int64_t(warped);
    const std::tm fields = local_fields(t);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d", &fields);
    warp.date_text = text;
    std::strftime(text, sizeof text, "%H:%M:%S", &fields);
    warp.time_text = text;
    return t;
}

void kro_iotimer::dispatch()
{
    const bool warping = warp.remaining > 0;
    // A running warp ticks whatever the hook answers. The hook is tested before the call because
    // calling an empty std::function throws.
    if (!warping && timer_shell_hooks.do_only_warps && timer_shell_hooks.do_only_warps())
        return;

    const int64_t t = tick_time();
    const std::tm now = local_fields(t);
    const std::tm before = local_fields(clock);
    // Counts posted events only, so kinds without a mapping line do not use up a warp that counts
    // events.
    int fired = 0;
    auto fire_when = [&](bool differs, int kind) {
        if (differs && fire(kind))
            ++fired;
    };

    // Fields are tested for difference, not for elapsed time: 10:59:59 to 11:00:00 fires all three
    // kinds, and a jump over several seconds fires "secondly" once.
    fire_when(now.tm_sec != before.tm_sec, timer_secondly);
    fire_when(now.tm_min != before.tm_min, timer_minutely);
    fire_when(now.tm_hour != before.tm_hour, timer_hourly);

    if (now.tm_mday != before.tm_mday)
        daily_due = true;
    if (daily_due) {
        std::string trigger;
        {
            singleton_ref<kro_config> cfg;
            trigger = cfg->get_string(misc_section, "timer_daily_triggertime", "12:00");
        }
        // Hour and minute are compared each on its own, not as a time of day.
        const size_t colon = trigger.find(':');
        int hour = 0, minute = 0;
        // A trigger text without a colon or with anything but whole numbers fires nothing and
        // leaves the daily event due, so a corrected setting still works the same day.
        if (colon != std::string::npos && whole_int(trigger.substr(0, colon), hour) &&
            whole_int(trigger.substr(colon + 1), minute) && now.tm_hour >= hour && now.tm_min >= minute) {
            // The day is used up even when no mapping line takes the event; a line added later
            // waits for the next change of day.
            fire_when(true, timer_daily);
            daily_due = false;
        }
    }

    fire_when(iso_week(now) != iso_week(before), timer_weekly);
    fire_when(now.tm_mon != before.tm_mon, timer_monthly);
    fire_when(now.tm_year != before.tm_year, timer_yearly);
    // The century turns with the hundreds of the year: 1999 gives 19, 2000 gives 20.
    fire_when((now.tm_year + 1900) / 100 != (before.tm_year + 1900) / 100, timer_century);

    const bool up = iotimer_sun_is_up(t);
    if (up != sun_up) {
        fire_when(true, up ? timer_sunrise : timer_sunset);
        sun_up = up;
    }

    // Must follow the comparisons, which need the previous tick's time, and precede the countdown
    // below, where stop_warp sets clock to the current time.
    clock = t;

    if (warp.remaining > 0 && warp.mode == t_warp_mode::events_triggered && fired > 0) {
        // A tick costs one count however many events it fired.
        --warp.remaining;
        if (warp.remaining <= 0)
            stop_warp();
    }

    kro_iobase::dispatch();
}

void iotimer_fire_system_start()
{
    if (global_iotimer)
        global_iotimer->fire(timer_system_start);
}

int64_t iotimer_clock_time()
{
    return global_iotimer ? global_iotimer->clock : now_ms();
}
