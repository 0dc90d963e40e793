/*
 * Adds up how long each marked step of a frame takes and, once frames have run over their period
 * for long enough, returns one line of text with the averages. A frame goes through start_frame, a
 * step_done at the end of each step, then end_frame, which adds late frames to running sums and
 * drops those sums at the first frame on time.
 */
#include "core/kro_framebudget.h"

#include <cstdio>

const char *kro_budget_step_name(kro_budget_step step)
{
    switch (step) {
    case kro_budget_step::render:
        return "render";
    case kro_budget_step::widgets:
        return "widgets";
    case kro_budget_step::osc_service:
        return "OSC service";
    case kro_budget_step::media_upkeep:
        return "media upkeep";
    case kro_budget_step::devices:
        return "devices";
    case kro_budget_step::count:
        break;
    }
    return "other";
}

void kro_framebudget::start_frame(int64_t now_ns)
{
    frame_start_ns = last_mark_ns = now_ns;
    frame_steps.fill(0);
}

void kro_framebudget::step_done(kro_budget_step step, int64_t now_ns)
{
    // Time marked with count is added to no step, so it surfaces in end_frame as total minus
    // steps.
    if (step != kro_budget_step::count && now_ns > last_mark_ns)
        frame_steps[size_t(step)] += now_ns - last_mark_ns;
    last_mark_ns = now_ns;
}

// The time of the last report survives, so a new late run soon after it still waits out the report
// interval.
void kro_framebudget::restart()
{
    in_late_run = false;
    late_steps.fill(0);
    late_total_ns = 0;
    late_frames = 0;
}

std::string kro_framebudget::end_frame(int64_t now_ns, int64_t period_ns, unsigned suspensions)
{
    if (suspensions != suspensions_seen) {
        suspensions_seen = suspensions;
        restart();
    }
    const int64_t total = now_ns - frame_start_ns;
    if (period_ns <= 0 || total <= period_ns) {
        restart();
        return std::string();
    }
    if (!in_late_run) {
        in_late_run = true;
        // Counted from the frame's start, so the first late frame's own length is part of the run.
        late_since_ns = frame_start_ns;
    }
    for (size_t i = 0; i < late_steps.size(); ++i)
        late_steps[i] += frame_steps[i];
    late_total_ns += total;
    ++late_frames;
    if (now_ns - late_since_ns < late_for_ns || (ever_reported && now_ns - last_report_ns < report_interval_ns))
        return std::string();

    size_t slowest = 0;
    int64_t in_steps = 0;
    for (size_t i = 0; i < late_steps.size(); ++i) {
        in_steps += late_steps[i];
        if (late_steps[i] > late_steps[slowest])
            slowest = i;
    }
    const double frames = double(late_frames);
    // The divisor is at least 1, since this frame has just been counted.
    auto ms = [&](int64_t ns) { return double(ns) / 1e6 / frames; };
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "Warning: frames late for %.1f s, %.0f ms a frame of a %.0f ms budget: most in ",
                  double(now_ns - late_since_ns) / 1e9, ms(late_total_ns), double(period_ns) / 1e6);
    std::string text = buffer;
    // Time outside the marked steps (the swap, the output window) is "other".
    const bool other_most = late_total_ns - in_steps > late_steps[slowest];
    text += other_most ? "other" : kro_budget_step_name(kro_budget_step(slowest));
    text += " (";
    for (size_t i = 0; i < late_steps.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%s %.1f ms", i ? ", " : "", kro_budget_step_name(kro_budget_step(i)),
                      ms(late_steps[i]));
        text += buffer;
    }
    std::snprintf(buffer, sizeof buffer, ", other %.1f ms)", ms(late_total_ns - in_steps));
    text += buffer;

    ever_reported = true;
    last_report_ns = now_ns;
    // The next record, if any, tells of the frames from here on.
    late_steps.fill(0);
    // late_since_ns stays, so the next record gives the whole run's length but averages only the
    // frames after this one.
    late_total_ns = 0;
    late_frames = 0;
    return text;
}
