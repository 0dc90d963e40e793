#pragma once
// A widget's timed value change. The widget's per-frame update reads the
// fader's value at the show clock and sets it while a fade runs.
//
// Curve types (`amount` is the destination for 3, 4, 5 and 9 and the
// increment for 6, 7 and 8):
//   0 idle                 1 `from`, jumps to `to` at the end
//   2 `from`, jumps to 1 - `to` at the end
//   3 linear fade          4 fade along p^(1/gamma)     5 fade along p^gamma
//   6 step stopping at 0 and 1                          7 step wrapping 1 to 0
//   8 step along a triangle wave between 0 and 1; repeated starts with the
//     same amount and duration continue along the wave
//   9 linear fade with a little noise
//  10 a random value every frame, `to` at the end
//  above 10: 0, the target is left as it was
// Gamma is "system_gamma" of "/performance/constants/" (default 1).
#include <cstdint>

struct widget_fader {
    double from = 0;
    double start_ms = 0;
    double to = 0;
    double amount = 0;
    double duration_ms = 0;
    int32_t type = 0;  // 0 idle
    uint32_t restart_count = 0;  // starts since amount or duration changed
    double base = 0;             // `from` when amount or duration changed
    double last_amount = 0, last_duration_ms = 0;
    double end_ms = 0;
    double target = 0;  // the value at the end
};

void widget_fader_init(widget_fader *fader);
void widget_fader_destroy(widget_fader *fader);
// Starts or restarts the fade at once; a duration of 0 (or below) jumps to the
// target at the next update.
void widget_fader_start(widget_fader *fader, double start_ms, double from, double to, double duration_ms,
                        double amount, int type);
// The value at the show clock (show_clock_ms), clamped to [0, 1] while the
// fade runs; at its end the fade goes idle (type 0) and the target is returned
// unclamped.
double widget_fader_value(widget_fader *fader);
double widget_fader_value_at(widget_fader *fader, double now_ms);
