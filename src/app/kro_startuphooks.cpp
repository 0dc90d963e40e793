/*
 * Moves the mouse pointer to a screen position by way of the main frame, and finds the modal
 * dialog that holds the keyboard focus.
 */
#include "app/kro_startuphooks.h"

#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "core/kro_config.h"

wxWindow *startup_show_splash()
{
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool("/windows/misc/", "showsplash", true))
        return nullptr;
    // The splash picture is not part of the resources yet.
    return nullptr;
}

void startup_check_monitor_refresh_rates() {}

void startup_apply_vsync_setting() {}

void startup_set_full_keyboard_access(bool) {}

void startup_warp_mouse_cursor(int x, int y)
{
    kroFrame *frame = wxGetApp().main_frame;
    if (!frame)
        return;
    // WarpPointer takes coordinates relative to the window, so the screen position is converted
    // first.
    wxPoint local = frame->ScreenToClient(wxPoint(x, y));
    frame->WarpPointer(local.x, local.y);
}

void startup_set_screensaver_idle(bool) {}

wxDialog *startup_top_modal_dialog()
{
    // Climbs from the focused control to its top-level window; without a focused window the result
    // is null.
    wxWindow *window = wxWindow::FindFocus();
    while (window && !window->IsTopLevel())
        window = window->GetParent();
    auto *dialog = wxDynamicCast(window, wxDialog);
    return dialog && dialog->IsModal() ? dialog : nullptr;
}
