#pragma once
// Where the frame's time goes when frames are late. The frame handler marks
// the end of each of its steps; a frame is late when its handler took longer
// than the frame period. Once frames have been late for late_for_ns in a row,
// the budget asks for one log record naming the step that took the most time
// on average, with every step's share, and then at most once per
// report_interval_ns while they stay late. Time is the caller's (nanoseconds
// of a monotonic clock), so tests inject it. GUI thread only.
#include <array>
#include <cstdint>
#include <string>

enum class kro_budget_step { render, widgets, osc_service, media_upkeep, devices, count };

// "render", "widgets", "OSC service", "media upkeep", "devices".
const char *kro_budget_step_name(kro_budget_step step);

class kro_framebudget {
public:
    static constexpr int64_t late_for_ns = 2000000000LL;
    static constexpr int64_t report_interval_ns = 10000000000LL;

    void start_frame(int64_t now_ns);
    // The step that ends at now_ns took the time since the last mark (the
    // frame's start or the step before); with kro_budget_step::count that time
    // belongs to no step and is told as "other".
    void step_done(kro_budget_step step, int64_t now_ns);
    // The frame ends at now_ns with a budget of period_ns. suspensions is
    // frames_suspension_count: frames held by a dialog start the watch
    // afresh. Returns the log record when one is due, else the empty text.
    std::string end_frame(int64_t now_ns, int64_t period_ns, unsigned suspensions);

private:
    void restart();

    int64_t frame_start_ns = 0, last_mark_ns = 0;
    std::array<int64_t, size_t(kro_budget_step::count)> frame_steps{};
    // Summed over the late frames since the run (or its last report) began.
    std::array<int64_t, size_t(kro_budget_step::count)> late_steps{};
    int64_t late_total_ns = 0;
    int late_frames = 0;
    bool in_late_run = false;
    int64_t late_since_ns = 0;
    bool ever_reported = false;
    int64_t last_report_ns = 0;
    unsigned suspensions_seen = 0;
};
