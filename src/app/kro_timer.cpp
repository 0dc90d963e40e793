/*
 * Runs the thread that paces frames: Entry() sleeps to each deadline, frame_tick() asks the pacer
 * whether a frame is due, and post_frame() hands it to the canvas as an event. The overridable
 * hooks supply frame rate, mode and busy state, and stop() ends the loop through an atomic flag.
 */
#include "app/kro_timer.h"

#include <cstdio>

#include "app/kroGLCanvas.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "platform/kro_clock.h"

wxDEFINE_EVENT(frame_tick_event, wxCommandEvent);

namespace {
constexpr int64_t one_ms_ns = 1000000;
// Above ordinary threads, below the audio callback.
constexpr int timer_priority = 30;
}  // namespace

kro_timer::kro_timer(kroGLCanvas *target) : target(target) {}

kro_timer::~kro_timer()
{
    stop();
}

void kro_timer::start()
{
    if (worker.joinable())
        return;
    // The flag and the start time are set before the thread exists, so Entry() sees both from its
    // first pass.
    stop_requested = false;
    timer_start_ns = kro_clock_ns();
    worker = std::thread([this] { Entry(); });
}

void kro_timer::stop()
{
    stop_requested = true;
    // A thread cannot join itself, so a call from the timer thread only sets the flag.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

void kro_timer::Entry()
{
    if (!kro_thread_try_realtime(timer_priority))
        log_message("Couldn't set real-time thread policy");

    int64_t offset = one_ms_ns;
    while (!stop_requested.load()) {
        // An absolute deadline: after a stall the missed ticks run back to back
        // and the k-th tick still belongs to millisecond k.
        kro_sleep_until_ns(timer_start_ns + offset);
        // Checked again because stop() may have come during the sleep; no tick runs after that.
        if (stop_requested.load())
            break;
        // A held tick still moves the deadline on, so held time is not replayed later, and the
        // pacer does not count it.
        if (!ticks_held())
            frame_tick();
        offset += one_ms_ns;
    }
}

void kro_timer::frame_tick()
{
    kro_frame_step step = frame_pacing_step(pacer, read_framerate(), 0, false);
    // The pacer belongs to the timer thread; ticks() reads this atomic copy from other threads.
    tick_count.store(pacer.tick_count);
    if (!step.due)
        return;
    if (step.late) {
        std::printf("ci remainder: %lli \n", static_cast<long long>(step.elapsed));
        std::fflush(stdout);
    }
    // In mode 0 a due frame is dropped while another is queued or in progress; any other mode
    // posts it regardless.
    if (read_mode() != 0 || !frame_busy())
        post_frame();
}

int kro_timer::read_framerate()
{
    return read_clamped_framerate();
}

int kro_timer::read_mode()
{
    singleton_ref<kro_config> cfg;
    return cfg->get_int("/performance/", "perf_vj_or_mediaserver_mode", 0);
}

bool kro_timer::frame_busy()
{
    return frame_in_progress.load() || frame_tick_queued.load();
}

bool kro_timer::ticks_held()
{
    return app_shutting_down.load();
}

void kro_timer::post_frame()
{
    if (!target)
        return;
    target->update_realtime_clock();
    // Set before queueing, so a handler that clears the flag cannot run first and have its change
    // overwritten.
    frame_tick_queued = true;
    // wxQueueEvent takes ownership and is safe from any thread.
    wxQueueEvent(target, new wxCommandEvent(frame_tick_event, -1));
}
