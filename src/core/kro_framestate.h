#pragma once
// Frame state that every drawing folder reads: the show clock and frame
// counter, the canvas and render sizes, and the process flags. The shell
// (src/app/) writes it; everything else only reads it.
#include <atomic>
#include <memory>
#include <cstdint>

// The show clock and frame counter, advanced once per handled frame by the
// main canvas on the GUI thread and read from any thread. The clock proper is
// the 64-bit millisecond count; show_clock_double holds the same count, and
// show_clock_ms its low 32 bits for the readers that keep an int (it wraps
// after 24.8 days).
extern std::atomic<int64_t> show_clock_ms64;
extern std::atomic<int> show_clock_ms;
extern std::atomic<double> show_clock_double;
extern std::atomic<int> frame_counter;

// The main canvas's client size in pixels, at least 900 x 600, updated by the
// main canvas on every resize (GUI thread only). The UI unit is
// canvas_width / 17 pixels.
extern int canvas_width;
extern int canvas_height;

// The size the output picture is rendered at, at least 1 x 1: the output
// window's client size, or the configured render size when one is set.
// Written by the shell at the start of every frame (GUI thread only).
extern int render_width;
extern int render_height;

// Process-wide state flags of the application shell. They are written on the
// GUI thread and read by the frame timer thread and every input handler, so
// they are atomics.
//
// Set as the first action of start-up, cleared once the windows are laid out.
extern std::atomic<bool> app_starting_up;
// Set once the operator has confirmed the quit; never cleared.
extern std::atomic<bool> app_shutting_down;
// Set around a modal dialog or long operation during which frames must not run.
extern std::atomic<bool> frames_suspended;
// Counts the scopes below that were entered: a frame that sees it changed
// knows frames were held since the one before.
extern std::atomic<unsigned> frames_suspension_count;
// Raises frames_suspended for a scope (a modal dialog, a set-up being
// replaced) and puts back what it was on every way out.
class frames_suspended_scope {
public:
    frames_suspended_scope() : was(frames_suspended.exchange(true)) { ++frames_suspension_count; }
    ~frames_suspended_scope() { frames_suspended = was; }
    frames_suspended_scope(const frames_suspended_scope &) = delete;
    frames_suspended_scope &operator=(const frames_suspended_scope &) = delete;

private:
    bool was;
};
// Set for the whole run of the frame handler.
extern std::atomic<bool> frame_in_progress;
// Set while a frame tick is queued and the frame handler has not taken it up
// yet: after a stall of the GUI thread one frame follows, not a burst of
// frames that all read the same clock.
extern std::atomic<bool> frame_tick_queued;

// Held while a question waits for the operator: frames go on meanwhile, so
// the output never freezes, unless the question is asked inside a frame (no
// frame runs inside another): then frames rest until it is answered. It
// never lifts a rest an outer scope holds.
class question_frames_scope {
public:
    question_frames_scope()
    {
        if (frame_in_progress.load())
            suspended = std::make_unique<frames_suspended_scope>();
    }
    question_frames_scope(const question_frames_scope &) = delete;
    question_frames_scope &operator=(const question_frames_scope &) = delete;

private:
    std::unique_ptr<frames_suspended_scope> suspended;
};

// The crash marker of the previous run was still there when this run
// started: that run did not end normally. Set before the toolkit starts.
extern bool crash_marker_found;
