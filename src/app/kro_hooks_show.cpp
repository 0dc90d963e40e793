#include "app/kro_hooks.h"

#include <vector>

#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "core/kro_framestate.h"
#include "core/kro_rect.h"
#include "dialogs/kro_dialog_kioskmode.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iokinds.h"
#include "io/kro_iomidi.h"
#include "osc/kro_osc.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"

void install_show_hooks()
{
    trackmanager_hooks.request_snapshot = [] {
        if (global_osc)
            global_osc->send_snapshot = true;
    };
    layer_device_hooks.preload_file_version = [] { return global_editor ? global_editor->preload_bank.version : 0; };
    layer_device_hooks.send_motorfader = [](const wxString &path, float value) {
        if (global_iomidi)
            global_iomidi->send_feedback(path.utf8_string(), value);
    };

    // The set names the document, marks the title and has the canvas lay
    // its panels out again; its replace question is the dialog of its own.
    set_hooks.set_document_name = [](const wxString &name) {
        if (auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance()))
            app->set_document_name(name);
    };
    set_hooks.set_title_modified = [](bool saved) {
        if (auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance()))
            app->set_title_modified(saved);
    };
    set_hooks.relayout = [] {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        if (app && app->main_frame && app->main_frame->canvas)
            app->main_frame->canvas->apply_size();
    };
    set_hooks.modifier_keys = [](bool &shift, bool &control) {
        shift = ui_shift_down();
        control = ui_control_down();
    };
    // The devices' mappings are members of the packed show file, in this order.
    editor_hooks.upper_show_members = [](std::vector<kro_filesaveable *> &members) {
        for (const kro_iokind *kind : kro_io_kinds_by(&kro_iokind::show_file_place))
            if (kro_iobase *device = kind->instance ? kind->instance() : nullptr)
                members.push_back(device);
    };
    editor_hooks.keyboard_present = [] { return global_iokeyboard != nullptr; };
    editor_hooks.keyboard_listen = [](kro_iolistener *listener, bool on) {
        if (!global_iokeyboard)
            return;
        if (on)
            global_iokeyboard->add_listener(listener);
        else
            global_iokeyboard->remove_listener(listener);
    };
    // The banner's click: the kiosk dialog, whose End Kiosk Mode checks the
    // settings password. The editor opens it from the event loop: the output
    // runs on while it waits.
    editor_hooks.leave_kiosk_mode = [] {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        question_frames_scope frames;
        kro_dialog_kioskmode dialog(app ? app->main_frame : nullptr, -1, wxGetTranslation("Kiosk Mode"));
        dialog.ShowModal();
        return dialog.leave_granted;
    };
}
