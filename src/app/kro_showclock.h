#pragma once
// The show clock and frame counter, advanced once per handled frame by the
// main canvas on the GUI thread and read from any thread.
#include <atomic>

extern std::atomic<int> show_clock_ms;
extern std::atomic<double> show_clock_double;
extern std::atomic<int> frame_counter;
