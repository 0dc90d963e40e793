#pragma once
// The X server's screen saver time-out. It is the server's setting, not the
// program's: it stays as set after the program ends, until the server resets.

// Seconds of idle time before the screen saver starts; 0 switches it off.
// False when the display cannot be opened.
bool kro_set_screensaver_timeout(int seconds);
// The current time-out in seconds; -1 when the display cannot be opened.
int kro_screensaver_timeout();
