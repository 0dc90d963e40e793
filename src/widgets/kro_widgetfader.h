#pragma once
// A widget's timed value change. The widget's per-frame update reads the
// fader's value at the show clock and sets it while a fade runs.
#include <cstdint>

struct widget_fader {
    double from = 0;
    double start_ms = 0;
    double to = 0;
    double amount = 0;
    double duration_ms = 0;
    int32_t type = 0;  // 0 idle
    uint32_t restart_count = 0;
    double base = 0;
    double last_amount = 0, last_duration_ms = 0;
    double end_ms = 0;
    double target = 0;
};

void widget_fader_init(widget_fader *fader);
void widget_fader_destroy(widget_fader *fader);
// Type 1 moves from `from` to `to` over the duration; duration 0 jumps at the
// next update.
void widget_fader_start(widget_fader *fader, double start_ms, double from, double to, double duration_ms,
                        double amount, int type);
// The value at the show clock; ends the fade (type 0) once its end is reached.
double widget_fader_value(widget_fader *fader);
double widget_fader_value_at(widget_fader *fader, double now_ms);
