#include "app/kro_hooks.h"

#include <string>

#include <wx/menu.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotimer.h"
#include "io/kro_jsconsole.h"
#include "io/kro_jsproxies.h"
#include "mapping/kro_keystone2.h"
#include "show/kro_editor.h"

void install_io_hooks()
{
    // MIDI time code steps the show clock from the MIDI input thread; the
    // canvas adds atomically.
    midi_hooks.add_to_show_clock = [](int ms) {
        if (kroGLCanvas *canvas = hooked_main_canvas())
            canvas->add_to_show_clock(ms);
    };

    // The timer stands still outside a warp while "Do only warps" is checked.
    timer_shell_hooks.do_only_warps = [] {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        const wxMenuBar *bar = app && app->main_frame ? app->main_frame->GetMenuBar() : nullptr;
        return bar && bar->FindItem(kro_id_do_only_warps) && bar->IsChecked(kro_id_do_only_warps);
    };

    // Scripts find warp elements (grabbers among them) by name in the
    // keystone editor's list.
    js_find_element_by_name = [](const std::string &name) -> kro_wptr<kro_keystone2element> {
        auto *keystone = global_editor ? dynamic_cast<kro_keystone2 *>(global_editor->keystone_editor()) : nullptr;
        return keystone ? keystone->find_element_by_name(wxString::FromUTF8(name.c_str())) : kro_wptr<kro_keystone2element>();
    };
    // The script console opens over the main window.
    jsconsole_parent = []() -> wxWindow * {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        return app ? app->main_frame : nullptr;
    };
}
