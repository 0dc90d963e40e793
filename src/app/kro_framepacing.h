#pragma once
// The frame due test of the frame timer, as a pure step over its counters so
// that the spacing of frames can be checked without a clock.
//
// The timer runs one step per millisecond. A frame is due when the ticks since
// the last due frame reach floor(1000 / framerate) plus the fractional part
// carried from earlier frames; rates that do not divide 1000 are met on average
// (30 fps gives 33, 33, 34 ticks). Frames are never made up: a due frame that
// meets a running frame handler is dropped in the default mode.
#include <cstdint>

struct kro_frame_pacer {
    int64_t tick_count = 0;       // milliseconds seen since the start
    int64_t last_frame_tick = 0;  // tick_count when the last frame fell due
    double tick_carry = 0.0;      // fractional frame period carried forward
};

struct kro_frame_step {
    bool due = false;      // a frame fell due on this tick
    bool post = false;     // ... and is to be posted (not dropped)
    bool late = false;     // the count had passed the threshold ("ci remainder" trace)
    int64_t elapsed = 0;   // ticks since the last due frame, when due
};

// One millisecond tick. framerate must be at least 1 (callers clamp it);
// mode is "perf_vj_or_mediaserver_mode": 0 drops a due frame while a frame is
// in progress, any other value posts every due frame.
kro_frame_step frame_pacing_step(kro_frame_pacer &pacer, int framerate, int mode, bool in_progress);
