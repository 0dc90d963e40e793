#pragma once
// The time warp: for a limited run the timer clock becomes a simulated clock
// that starts now or at a chosen date and time and runs a chosen factor
// faster than the show clock, so that timer events and the playlist's date
// and time conditions can be tried out in a short time. The run counts
// ticks that fired an event, seconds of show clock or simulated seconds.
// Its settings live in "/io/dialog_timewarp" and are read when a warp
// starts; the warp state itself lives in the timer device and is never
// saved. GUI thread only.
#include <string>

class wxWindow;

// The settings section of the warp and its dialog.
extern const char *const timewarp_section;

// Shows "Time Warp Setup" over parent and stores what OK confirms.
void timewarp_define(wxWindow *parent);
// Starts a warp from the stored settings, or stops the one that runs. Bad
// speed or count texts are reported and start nothing.
void timewarp_run();
// Ends a running warp; the timer clock returns to the current time.
void timewarp_stop();
bool timewarp_running();
// The speed factor while a warp runs, else 1.0.
double timewarp_speed();
// The simulated date ("%Y-%m-%d") and time ("%H:%M:%S") of the last tick.
std::string timewarp_date_text();
std::string timewarp_time_text();
