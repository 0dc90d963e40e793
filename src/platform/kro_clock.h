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
// The software renderer wakes one thread per processor of the machine for
// every pass it runs, however small. Unless the user set its thread count
// (LP_NUM_THREADS), sets it to the processors this process may use, at most
// `most`; to be called before the first GL context is made. True when it set
// the count.
bool kro_hold_renderer_threads(int most);
// Asks for real-time scheduling of the calling thread; returns false (and
// changes nothing) when the system refuses.
bool kro_thread_try_realtime(int priority);

// The processor time one thread has used, readable from any thread while
// that thread lives: the script watchdog measures the GUI thread with it.
class kro_thread_cpu_clock {
public:
    // The calling thread's clock.
    static kro_thread_cpu_clock of_this_thread();
    // Nanoseconds of processor time the thread has used so far.
    int64_t ns() const;

private:
    int clock_id = 0;
};
// Nanoseconds of processor time the calling thread has used.
int64_t kro_thread_cpu_ns();
