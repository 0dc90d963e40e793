#pragma once
// Start-up presentation and display checks: the splash window, the quality
// warnings that compare display refresh rates and media frame rates with the
// video engine's frame rate, the vertical-sync setting of a GL context, and
// where dialogs open.
#include <functional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>

class wxWindow;

// The main window, or null while there is none. Installed by the shell,
// which owns the window; the splash and the dialog positions follow it.
extern std::function<wxWindow *()> main_window_hook;

// Name of the splash picture (a BMP) inside the resources folder.
extern const char *const splash_picture_name;

// The splash window, or null when "showsplash" is off or the picture does not
// load. It hides itself after 5 s, unless the previous run did not end
// normally; the caller destroys it.
wxWindow *show_splash();

// One warning line (information level) per display whose refresh rate is not
// a multiple of the engine frame rate; a display that reports 0 Hz passes.
void check_monitor_refresh_rates();
struct kro_display_refresh {
    std::string name;
    int refresh_hz;
};
// The same for a given list of displays (the form above asks the toolkit).
void check_monitor_refresh_rates(const std::vector<kro_display_refresh> &displays);

// A warning when the engine frame duration is not a whole multiple of a
// medium's frame duration (ms). Any thread.
void check_media_frame_period(double period_ms, const std::string &file_name);

// Swap interval 1 or 0 of the current GL context, from "/performance/" "vsync".
void apply_vsync_setting();

// Where the dialog called name opens: "/dialog" + name + "/" "posx" and
// "posy" (default 50), or the main window's position while Control is held.
wxPoint dialog_position(const std::string &name);
// Stores where the dialog called name stands, for its next opening (after OK).
void store_dialog_position(const std::string &name, const wxPoint &at);
