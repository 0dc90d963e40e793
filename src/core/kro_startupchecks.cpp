/*
 * Shows the splash picture, compares display and media timing with the engine's frame rate,
 * applies the vertical sync setting and keeps dialog positions. Settings are read through scoped
 * references to the shared configuration. The timing checks only log: they change no rate and
 * return nothing to the caller. The main window is reached through a hook that may be unset, so
 * the code here copes with there being none.
 */
#include "core/kro_startupchecks.h"

#include <cmath>
#include <cstdio>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/display.h>
#include <wx/splash.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_pictureheader.h"
#include "core/kro_framestate.h"
#include "platform/kro_swapcontrol.h"

const char *const splash_picture_name = "splash.bmp";

// While this is empty or returns null, the splash gets no parent and dialogs use their stored
// position.
std::function<wxWindow *()> main_window_hook;

namespace {

constexpr int splash_timeout_ms = 5000;

std::string format_g(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The main window, when the shell has made one.
wxWindow *main_window()
{
    return main_window_hook ? main_window_hook() : nullptr;
}

}  // namespace

wxWindow *show_splash()
{
    {
        singleton_ref<kro_config> cfg;
        if (!cfg->get_bool("/windows/misc/", "showsplash", true))
            return nullptr;
    }
    wxSplashScreen *splash = nullptr;
    wxBitmap picture;
    const wxString path = wxString::FromUTF8(resource_path(splash_picture_name));
    // A missing picture is no error: start-up goes on without a splash.
    wxLogNull quiet;
    // The header is examined before the bitmap loader opens the file. A missing file gives an
    // empty refusal and then fails the existence test below, so nothing is reported for it.
    const std::string refusal =
        wxFileExists(path) ? kro_picture_header_refusal(path.utf8_string(), kro_picture_format(path.utf8_string())) : "";
    if (!refusal.empty())
        report_error("splash picture " + path.utf8_string() + " not shown: " + refusal);
    else if (wxFileExists(path) && picture.LoadFile(path, wxBITMAP_TYPE_BMP) && picture.IsOk()) {
        // When a crash marker was found, the splash gets no time-out and does not hide by itself
        // after the five seconds.
        const long timeout = crash_marker_found ? wxSPLASH_NO_TIMEOUT : wxSPLASH_TIMEOUT;
        splash = new wxSplashScreen(picture, wxSPLASH_CENTRE_ON_PARENT | timeout, splash_timeout_ms,
                                    main_window(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxSIMPLE_BORDER | wxSTAY_ON_TOP);
        // Start-up owns the window and destroys it: at the time-out it only
        // hides, so the pointer start-up holds stays valid.
        splash->Bind(wxEVT_CLOSE_WINDOW, [splash](wxCloseEvent &) { splash->Hide(); });
    }
    // Handles pending events, so that the splash can paint before start-up goes on. With true, a
    // call made during another yield is quietly ignored.
    if (wxTheApp)
        wxTheApp->Yield(true);
    return splash;
}

void check_monitor_refresh_rates()
{
    std::vector<kro_display_refresh> displays;
    const unsigned count = wxDisplay::GetCount();
    for (unsigned i = 0; i < count; ++i) {
        wxDisplay display(i);
        displays.push_back({display.GetName().utf8_string(), display.GetCurrentMode().refresh});
    }
    check_monitor_refresh_rates(displays);
}

void check_monitor_refresh_rates(const std::vector<kro_display_refresh> &displays)
{
    {
        singleton_ref<kro_config> cfg;
        if (!cfg->get_bool("/performance/", "warn_monitor_framerate_mismatch", true))
            return;
    }
    const long rate = read_clamped_framerate();
    for (const kro_display_refresh &display : displays) {
        // 60 Hz at 30 frames leaves 0 and passes; 60 Hz at 25 leaves 10 and is logged. So is 30 Hz
        // at 60 frames, which leaves 30, while a refresh of 0 passes.
        if (display.refresh_hz % rate == 0)
            continue;
        const std::string text = "Quality Warning: Display Refresh Rate " + display.name + " (" +
                                 std::to_string(display.refresh_hz) + "Hz) " +
                                 "is not a multiple of the video engine framerate " + "(" +
                                 std::to_string(rate) + "Hz)";
        log_message("%s", text.c_str());
    }
}

void check_media_frame_period(double period_ms, const std::string &file_name)
{
    {
        singleton_ref<kro_config> cfg;
        if (!cfg->get_bool("/performance/", "warn_media_framerate_mismatch", true))
            return;
    }
    const double engine_ms = 1000.0 / double(read_clamped_framerate());
    // At 25 frames per second the engine period is 40 ms: media of 20 ms leaves 0 and passes,
    // media of 30 ms leaves 10 and is logged.
    const double rest = std::fmod(engine_ms, period_ms);
    if (rest == 0.0)
        return;
    const std::string text = "Quality Warning: Media Frame Rate of " + file_name + " ( " + format_g(period_ms) +
                             " ms per frame ) " + "is not a multiple of the video engine framerate " + "( " +
                             format_g(engine_ms) + " ms per frame )";
    log_message("%s", text.c_str());
}

void apply_vsync_setting()
{
    // Declared outside the block so that the configuration reference is released before the swap
    // interval is set.
    bool on;
    {
        singleton_ref<kro_config> cfg;
        on = cfg->get_bool("/performance/", "vsync", false);
    }
    kro_set_swap_interval(on ? 1 : 0);
}

wxPoint dialog_position(const std::string &name)
{
    // Holding Control puts the dialog at the main window's corner, which brings back one whose
    // stored place is off the screen. Without a main window the stored position applies.
    if (wxGetKeyState(WXK_CONTROL)) {
        if (wxWindow *frame = main_window())
            return frame->GetPosition();
    }
    singleton_ref<kro_config> cfg;
    const std::string section = "/dialog" + name + "/";
    const int y = cfg->get_int(section, "posy", 50);
    const int x = cfg->get_int(section, "posx", 50);
    return wxPoint(x, y);
}

// The section and keys must be built just as in dialog_position, or the position is not found
// again: the name midi gives the section /dialogmidi/ with posx and posy.
void store_dialog_position(const std::string &name, const wxPoint &at)
{
    singleton_ref<kro_config> cfg;
    const std::string section = "/dialog" + name + "/";
    cfg->set_int(section, "posx", at.x);
    cfg->set_int(section, "posy", at.y);
}
