/*
 * Reads the monotonic and per-thread processor-time clocks as one nanosecond count (seconds times
 * 10^9 plus the rest) and wraps the scheduler calls that go with them. The sleep takes its
 * deadline on the same monotonic clock that kro_clock_ns reads, so a deadline is that value plus
 * an interval. The processor count also bounds the renderer's thread count.
 */
#include "platform/kro_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

int64_t kro_clock_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double kro_clock_ms()
{
    return double(kro_clock_ns()) / 1e6;
}

void kro_sleep_until_ns(int64_t deadline_ns)
{
    timespec ts{};
    ts.tv_sec = time_t(deadline_ns / 1000000000LL);
    ts.tv_nsec = long(deadline_ns % 1000000000LL);
    // The deadline is absolute, so a sleep broken off by a signal resumes with the same ts and
    // does not grow longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int kro_processor_count()
{
    // A process held to some of the machine's cores (taskset, a container's cpuset) runs its
    // workers on those only: count what it may use, not what the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int n = CPU_COUNT(&allowed);
        if (n > 0)
            return n;
    }
    // Reached when the affinity call fails or gives an empty set; a -1 from sysconf ends up as 1.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : int(n);
}

bool kro_hold_renderer_threads(int most)
{
    if (std::getenv("LP_NUM_THREADS"))
        return false;
    // With 16 processors and most 4 this gives 4; with most 0 it gives 1.
    const int threads = std::max(1, std::min(kro_processor_count(), most));
    return setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0) == 0;
}

bool kro_thread_try_realtime(int priority)
{
    sched_param param{};
    int lo = sched_get_priority_min(SCHED_FIFO);
    int hi = sched_get_priority_max(SCHED_FIFO);
    // Linux has 1 to 99 for SCHED_FIFO, so 150 becomes 99 and 0 becomes 1.
    param.sched_priority = priority < lo ? lo : (priority > hi ? hi : priority);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

kro_thread_cpu_clock kro_thread_cpu_clock::of_this_thread()
{
    kro_thread_cpu_clock clock;
    clockid_t id = CLOCK_THREAD_CPUTIME_ID;
    if (pthread_getcpuclockid(pthread_self(), &id) == 0)
        clock.clock_id = int(id);
    else
        clock.clock_id = int(CLOCK_THREAD_CPUTIME_ID);  // still right when read by the thread itself
    return clock;
}

int64_t kro_thread_cpu_clock::ns() const
{
    timespec ts{};
    // 0 stands for a clock that cannot be read, such as that of a thread that has ended.
    if (clock_gettime(clockid_t(clock_id), &ts) != 0)
        return 0;
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t kro_thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
