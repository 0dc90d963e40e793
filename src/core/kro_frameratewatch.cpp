#include "core/kro_frameratewatch.h"

#include <cmath>
#include <cstdio>

kro_frameratewatch output_frame_rate;

kro_frameratewatch::t_report kro_frameratewatch::frame(int64_t now_ms, double target, unsigned suspensions)
{
    if (suspensions != suspensions_seen) {
        suspensions_seen = suspensions;
        pause();
    }
    target_fps = std::isfinite(target) && target > 0 ? target : 0;
    // A clock that went back (it does not, but a test may) starts afresh.
    if (!times.empty() && now_ms < times.back())
        times.clear();
    times.push_back(now_ms);
    // Keep the last frame at or before the window's start, so that the
    // measured span covers the whole window even at one frame in seconds.
    while (times.size() > 2 && now_ms - times[1] >= window_ms)
        times.pop_front();
    const int64_t span = times.back() - times.front();
    if (times.size() < 2 || span < window_ms || target_fps <= 0)
        return t_report::none;
    measured_fps = double(times.size() - 1) * 1000.0 / double(span);

    if (!is_low && measured_fps < low_share * target_fps) {
        is_low = true;
        logged_since_low = !ever_logged || now_ms - last_log_ms >= log_interval_ms;
        if (!logged_since_low)
            return t_report::none;
        last_log_ms = now_ms;
        ever_logged = true;
        return t_report::low;
    }
    if (is_low && measured_fps >= recovered_share * target_fps) {
        is_low = false;
        // The end is told only of a start that was told.
        return logged_since_low ? t_report::recovered : t_report::none;
    }
    if (is_low && now_ms - last_log_ms >= log_interval_ms) {
        last_log_ms = now_ms;
        ever_logged = true;
        const bool first = !logged_since_low;
        logged_since_low = true;
        return first ? t_report::low : t_report::still_low;
    }
    return t_report::none;
}

void kro_frameratewatch::pause() { times.clear(); }

std::string kro_frameratewatch::text() const
{
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "output %.1f fps of %.0f fps", measured_fps, target_fps);
    return buffer;
}
