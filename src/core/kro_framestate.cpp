/*
 * Defines the process-wide frame state with constant start values, so that the clock, sizes and
 * flags can be read before the shell has written any of them.
 */
#include "core/kro_framestate.h"

std::atomic<int64_t> show_clock_ms64{0};
std::atomic<int> show_clock_ms{0};
std::atomic<double> show_clock_double{0.0};
std::atomic<int> frame_counter{0};

int canvas_width = 900, canvas_height = 600;
int render_width = 320, render_height = 240;

std::atomic<bool> app_starting_up{false};
std::atomic<bool> app_shutting_down{false};
std::atomic<bool> frames_suspended{false};
std::atomic<unsigned> frames_suspension_count{0};
std::atomic<bool> frame_in_progress{false};
std::atomic<bool> frame_tick_queued{false};

bool crash_marker_found = false;
