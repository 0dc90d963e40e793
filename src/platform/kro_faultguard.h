#pragma once
// Faults of code that is not ours, caught where they happen.
//
// Guarded runs: a call into a plug-in runs through kro_run_guarded. A fault
// it raises on the calling thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// or a run longer than its limit (a watchdog thread interrupts it) ends the
// run early: control returns from kro_run_guarded as from a long jump, past
// the frames of the code that faulted. Whatever that code held stays held,
// so the caller never calls it again.
//
// Watched blocks: a shared memory block that a producer outside the program
// may shrink under us. A SIGBUS at an address inside a watched block maps
// anonymous memory over the whole block (so the copy that faulted goes on,
// reading zeros) and marks the block broken; the reader checks the mark
// after its copy.
//
// Faults outside both go to the handler that was installed before ours.
#include <cstddef>
#include <functional>

enum class kro_guard_end { finished, fault, time_limit };
struct kro_guard_result {
    kro_guard_end end = kro_guard_end::finished;
    int signal = 0;  // the fault's signal
};

// Runs fn on this thread; limit_ms <= 0 means no time limit. Guarded runs do
// not nest: a run inside another runs fn unguarded.
kro_guard_result kro_run_guarded(const std::function<void()> &fn, int limit_ms);

// Watches size bytes at address (page-aligned, as mmap gives them); -1 when
// every slot is taken. The block is unwatched before it is unmapped.
int kro_watch_block(void *address, size_t size);
void kro_unwatch_block(int slot);
// Whether a fault inside the block has replaced it since it was watched.
bool kro_block_broken(int slot);
