#pragma once
// What start-up and the frame loop need of the start-up presentation, the
// display checks and the operating-system utilities, behind one small seam.
#include <wx/dialog.h>
#include <wx/window.h>

// The splash window, or null when it is off or its picture is missing.
wxWindow *startup_show_splash();
// Writes a warning per display whose refresh rate does not fit the frame rate.
void startup_check_monitor_refresh_rates();
// Sets the swap interval of the current context from "/performance/" "vsync".
void startup_apply_vsync_setting();
// Full keyboard access has no counterpart here.
void startup_set_full_keyboard_access(bool on);
void startup_warp_mouse_cursor(int x, int y);
// Switches the screen saver off (kiosk mode) or back on.
void startup_set_screensaver_idle(bool on);
// The modal dialog in front, or null.
wxDialog *startup_top_modal_dialog();
