#pragma once
// Process-wide state flags of the application shell. They are written on the
// GUI thread and read by the frame timer thread and every input handler, so
// they are atomics.
#include <atomic>

// Set as the first action of start-up, cleared once the windows are laid out.
extern std::atomic<bool> app_starting_up;
// Set once the operator has confirmed the quit; never cleared.
extern std::atomic<bool> app_shutting_down;
// Set around a modal dialog or long operation during which frames must not run.
extern std::atomic<bool> frames_suspended;
// Set for the whole run of the frame handler.
extern std::atomic<bool> frame_in_progress;
