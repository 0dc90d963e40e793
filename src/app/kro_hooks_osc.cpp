/*
 * Connects incoming OSC commands to the main canvas's show clock, the log window and the main
 * frame's show loading. The canvas or application is looked up on each call, and a command that
 * finds none has no effect. The stopwatch is the one hook with a state of its own.
 */
#include "app/kro_hooks.h"

#include <functional>
#include <string>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "osc/kro_osc.h"
#include "platform/kro_clock.h"

void install_osc_hooks()
{
    // OSC reaches the show clock, the log window and show loading; files a
    // peer names are checked against the folders it may load from.
    osc_shell_hooks.set_show_clock = [](int ms) {
        if (kroGLCanvas *canvas = hooked_main_canvas())
            canvas->set_show_clock(ms);
    };
    osc_shell_hooks.move_show_clock = [](int ms) {
        if (kroGLCanvas *canvas = hooked_main_canvas())
            canvas->move_show_clock(ms);
    };
    osc_shell_hooks.sync_holdoff = [] {
        kroGLCanvas *canvas = hooked_main_canvas();
        // Without a canvas there is no holdoff to report, so the answer is 0.
        return canvas ? canvas->get_sync_holdoff() : 0;
    };
    // The start time is captured once, when the hook is installed; each later call gives the
    // milliseconds since then.
    osc_shell_hooks.stopwatch_ms = [started = kro_clock_ms()] { return long(kro_clock_ms() - started); };
    osc_shell_hooks.log_to_window = [](const wxString &text) {
        if (auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance()))
            app->log_to_window(text);
    };
    osc_shell_hooks.load_showfile = [](const wxString &path,
                                       const std::function<bool(const wxString &, std::string &)> &check) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        if (!app || !app->main_frame)
            return;
        // The rules are built anew for each load: asking for missing files is off, the caller's
        // path check is carried along, and the rest keeps its defaults.
        kro_showfile_load_rules rules;
        rules.ask_for_missing = false;
        rules.path_check = check;
        app->main_frame->load_showfile(path, rules);
    };
}
