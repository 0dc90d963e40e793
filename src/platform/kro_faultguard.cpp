/*
 * Turns faults and overlong runs into return values by way of process-wide signal handlers. A
 * guarded run saves a jump point in thread-local state, and the handlers jump back to it with 1
 * for a fault or 2 for the time limit. A watchdog thread sends the timeout signal to the running
 * thread; generation numbers tie each signal to its run. Bus errors are first checked against a
 * table of watched blocks, which the handler reads through atomics because it cannot take a lock.
 * What neither claims is forwarded to the earlier handlers.
 */
#include "platform/kro_faultguard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>

namespace {

const int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const int fault_signal_count = int(sizeof fault_signals / sizeof fault_signals[0]);
// Filled by install_handlers at the same index as fault_signals; forward relies on that pairing.
struct sigaction previous[fault_signal_count];

int timeout_signal() { return SIGRTMIN + 5; }

// The guarded run of this thread, read by the handlers.
thread_local sigjmp_buf *run_jump = nullptr;
// Set only while fn runs. A handler clears it before jumping, so a second fault on the way out is
// forwarded instead of jumping again.
thread_local volatile sig_atomic_t run_active = 0;
thread_local volatile sig_atomic_t run_signal = 0;
thread_local unsigned run_generation = 0;
thread_local bool alternate_stack = false;

// The generation whose deadline passed last, written by the watchdog and compared in on_timeout.
std::atomic<unsigned> fired_generation{0};

struct watched_block {
    // Doubles as the slot's claim: null means free.
    std::atomic<char *> start{nullptr};
    std::atomic<size_t> size{0};
    std::atomic<bool> broken{false};
};
const int block_slots = 32;
watched_block blocks[block_slots];

void forward(int sig, siginfo_t *info, void *context)
{
    for (int n = 0; n < fault_signal_count; ++n) {
        if (fault_signals[n] != sig)
            continue;
        const struct sigaction &before = previous[n];
        if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
            before.sa_sigaction(sig, info, context);
            return;
        }
        if (before.sa_handler == SIG_IGN)
            return;
        if (before.sa_handler != SIG_DFL) {
            before.sa_handler(sig);
            return;
        }
        // The default action: a fault of an instruction happens again on
        // return; a signal that was sent is sent again.
        signal(sig, SIG_DFL);
        // The kernel gives a real fault a positive si_code; kill, raise and abort give zero or
        // less, and such a signal would not recur by itself.
        if (!info || info->si_code <= 0)
            raise(sig);
        return;
    }
}

void on_fault(int sig, siginfo_t *info, void *context)
{
    if (sig == SIGBUS && info) {
        char *at = static_cast<char *>(info->si_addr);
        for (watched_block &block : blocks) {
            char *start = block.start.load();
            const size_t size = block.size.load();
            // A slot that is claimed but has no size yet matches no address, so a half-filled
            // entry does no harm.
            if (start && at >= start && at < start + size) {
                // mmap is safe in a handler; the copy resumes on zeros.
                if (mmap(start, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                    MAP_FAILED) {
                    block.broken.store(true);
                    return;
                }
            }
        }
    }
    // Both variables belong to the thread, so a fault on a thread without a guarded run goes on to
    // forward.
    if (run_active && run_jump) {
        run_active = 0;
        run_signal = sig;
        siglongjmp(*run_jump, 1);
    }
    forward(sig, info, context);
}

void on_timeout(int)
{
    // A signal that arrives late finds a newer generation and is dropped: if run 7 timed out but
    // run 8 is now active, 8 != 7 and run 8 goes on.
    if (run_active && run_jump && run_generation == fired_generation.load()) {
        run_active = 0;
        run_signal = 0;
        siglongjmp(*run_jump, 2);
    }
}

void install_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        // SA_ONSTACK lets the handler run after a stack overflow; SA_NODEFER leaves the signal
        // unblocked, so the raise in forward takes effect at once.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int n = 0; n < fault_signal_count; ++n)
            sigaction(fault_signals[n], &action, &previous[n]);
        struct sigaction timeout {};
        timeout.sa_handler = on_timeout;
        timeout.sa_flags = SA_ONSTACK;
        sigemptyset(&timeout.sa_mask);
        sigaction(timeout_signal(), &timeout, nullptr);
    });
}

// One run at a time is timed; its thread is interrupted at the deadline.
class watchdog {
public:
    watchdog() { std::thread([this] { loop(); }).detach(); }

    // Starts timing the calling thread and returns the number of this run, 1 for the first. The
    // notify wakes the loop, which takes up the new deadline.
    unsigned arm(int limit_ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        target = pthread_self();
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        changed.notify_all();
        return ++generation;
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
        changed.notify_all();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return armed; });
            const unsigned timed = generation;
            // True means the run was disarmed or another was armed before the deadline; only a
            // real timeout falls through to the signal.
            if (changed.wait_until(lock, deadline, [&] { return !armed || generation != timed; }))
                continue;
            // Stored before the signal is sent, since the handler compares against it. The mutex
            // is held throughout, so the run cannot get past disarm and its thread still exists.
            fired_generation.store(timed);
            pthread_kill(target, timeout_signal());
            // Fired once; the run disarms when it has ended.
            changed.wait(lock, [&] { return !armed || generation != timed; });
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    pthread_t target{};
    std::chrono::steady_clock::time_point deadline;
    unsigned generation = 0;
};

watchdog &the_watchdog()
{
    // Never destroyed: its thread may be waiting at exit.
    static watchdog *dog = new watchdog;
    return *dog;
}

void ensure_alternate_stack()
{
    if (alternate_stack)
        return;
    // Set before the allocation, so each thread tries once, even if malloc fails.
    alternate_stack = true;
    // A plug-in that overflows its stack faults on a stack it cannot use.
    const size_t size = 256 * 1024;
    stack_t stack{};
    stack.ss_sp = std::malloc(size);
    stack.ss_size = size;
    if (stack.ss_sp)
        sigaltstack(&stack, nullptr);
}

}  // namespace

kro_guard_result kro_run_guarded(const std::function<void()> &fn, int limit_ms)
{
    // The outer run's jump point and limit stay in force, so a fault in here ends the outer run as
    // well.
    if (run_active) {
        fn();
        return {};
    }
    install_handlers();
    ensure_alternate_stack();
    sigjmp_buf jump;
    run_jump = &jump;
    run_signal = 0;
    volatile bool timed = limit_ms > 0;
    // The 1 saves the signal mask. The timeout signal is blocked while its handler runs, and a
    // jump that did not restore the mask would leave it blocked for later runs.
    const int jumped = sigsetjmp(jump, 1);
    if (jumped == 0) {
        run_active = 1;
        if (timed)
            run_generation = the_watchdog().arm(limit_ms);
        fn();
        run_active = 0;
    }
    run_active = 0;
    if (timed)
        the_watchdog().disarm();
    run_jump = nullptr;
    kro_guard_result result;
    if (jumped == 1) {
        result.end = kro_guard_end::fault;
        result.signal = int(run_signal);
    } else if (jumped == 2) {
        result.end = kro_guard_end::time_limit;
    }
    return result;
}

int kro_watch_block(void *address, size_t size)
{
    install_handlers();
    for (int n = 0; n < block_slots; ++n) {
        char *expected = nullptr;
        watched_block &block = blocks[n];
        // The exchange succeeds for one thread only, so two callers cannot get the same slot.
        if (block.start.compare_exchange_strong(expected, static_cast<char *>(address))) {
            block.broken.store(false);
            block.size.store(size);
            return n;
        }
    }
    return -1;
}

void kro_unwatch_block(int slot)
{
    if (slot < 0 || slot >= block_slots)
        return;
    // Size goes first: once start is null another thread may claim the slot and store its own
    // size, which a later zero would wipe out.
    blocks[slot].size.store(0);
    blocks[slot].start.store(nullptr);
}

// The -1 of a full table is accepted and reads as not broken.
bool kro_block_broken(int slot) { return slot >= 0 && slot < block_slots && blocks[slot].broken.load(); }
