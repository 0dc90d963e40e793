/*
 * Defines the process-wide clock values and frame counter, starting from zero.
 */
#include "app/kro_showclock.h"

std::atomic<int> show_clock_ms{0};
std::atomic<double> show_clock_double{0.0};
std::atomic<int> frame_counter{0};
