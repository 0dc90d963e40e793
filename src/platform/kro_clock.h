#pragma once
// Host clock: monotonic time and absolute waits, the processor count.
#include <cstdint>

// Milliseconds of the monotonic clock (arbitrary origin, never goes back).
double kro_clock_ms();
// Nanoseconds of the monotonic clock.
int64_t kro_clock_ns();
// Sleeps until the monotonic clock reaches the given nanosecond deadline.
void kro_sleep_until_ns(int64_t deadline_ns);
// Number of online processors, at least 1.
int kro_processor_count();
// Asks for real-time scheduling of the calling thread; returns false (and
// changes nothing) when the system refuses.
bool kro_thread_try_realtime(int priority);
