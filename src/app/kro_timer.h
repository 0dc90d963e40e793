#pragma once
// The frame timer thread. It wakes at absolute deadlines one millisecond apart
// (counted from one fixed start time, so it never drifts), runs the frame due
// test and, when a frame falls due, samples the running clock and posts one
// frame event to the main canvas. All rendering happens on the GUI thread when
// it handles that event.
//
// The thread is joinable: stop() returns once the thread has left its loop, so
// nothing it reads can go away under it.
#include <atomic>
#include <cstdint>
#include <thread>

#include <wx/event.h>

#include "app/kro_framepacing.h"
#include "core/kro_config.h"

class kroGLCanvas;

// The frame event; carries id -1 and nothing else.
wxDECLARE_EVENT(frame_tick_event, wxCommandEvent);

class kro_timer {
public:
    // target: the canvas that receives the frame events (may be null).
    explicit kro_timer(kroGLCanvas *target = nullptr);
    // Stops the thread. A subclass that overrides the hooks below stops it in
    // its own destructor, before its part of the object goes.
    virtual ~kro_timer();
    kro_timer(const kro_timer &) = delete;
    kro_timer &operator=(const kro_timer &) = delete;

    // Takes the start time and runs the thread; does nothing when running.
    void start();
    // Asks the thread to stop and waits until it has ended.
    void stop();
    bool running() const { return worker.joinable(); }

    // Ticks seen so far (milliseconds since start while not held back).
    int64_t ticks() const { return tick_count.load(); }
    int64_t start_ns() const { return timer_start_ns; }

protected:
    // What the tick reads and does; the defaults use the configuration store,
    // the application flags and the main canvas. Called on the timer thread.
    virtual int read_framerate();
    virtual int read_mode();
    virtual bool frame_busy();
    virtual bool ticks_held();
    virtual void post_frame();
    // Runs one tick; public behaviour for tests lives in frame_pacing_step.
    void frame_tick();

private:
    void Entry();

    kroGLCanvas *target;
    std::thread worker;
    std::atomic<bool> stop_requested{false};
    int64_t timer_start_ns = 0;
    kro_frame_pacer pacer;
    std::atomic<int64_t> tick_count{0};
};

