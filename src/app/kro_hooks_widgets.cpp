/*
 * Connects the widget layer to the shell: path roots, cursor and status output, questions to the
 * operator, and the popup menu. Path hooks turn a name or index into a widget of the shared
 * objects and answer with null or an empty reference when it is not there. The dialog hooks look
 * up the main window as parent, pass null if there is none, and hand the operator's answers back
 * through the caller's request object or strings. The lambdas capture nothing and read the globals
 * when called; only the media installation runs at once.
 */
#include "app/kro_hooks.h"

#include <vector>

#include <wx/choice.h>
#include <wx/cursor.h>
#include <wx/menu.h>
#include <wx/spinctrl.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "app/kro_messagebox.h"
#include "audio/kro_linksunten.h"
#include "dialogs/kro_dialog_compressionsettings.h"
#include "dialogs/kro_dialog_enterrealvalue.h"
#include "dialogs/kro_dialog_intcontrol.h"
#include "dialogs/kro_dialog_replacepatch.h"
#include "effects/kro_render.h"
#include "io/kro_routefunctions.h"
#include "mapping/kro_keystone2element.h"
#include "mapping/kro_keystone2pivot.h"
#include "media/kro_globalmediacache.h"
#include "playlist/kro_playlist.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"
#include "show/kro_set.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_route.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// The arrow is the canvas's own cursor again, not a cursor set on it.
wxCursor canvas_cursor(t_widget_cursor cursor)
{
    switch (cursor) {
    case t_widget_cursor::size_nwse:
        return wxCursor(wxCURSOR_SIZENWSE);
    case t_widget_cursor::size_nesw:
        return wxCursor(wxCURSOR_SIZENESW);
    case t_widget_cursor::size_ns:
        return wxCursor(wxCURSOR_SIZENS);
    case t_widget_cursor::size_we:
        return wxCursor(wxCURSOR_SIZEWE);
    case t_widget_cursor::arrow:
        break;
    }
    return wxNullCursor;
}

}  // namespace

void install_widget_hooks()
{
    // Without an editor the live tab counts as active.
    kro_route::live_editor_tab_active = [] { return !global_editor || global_editor->is_live_editor_tab_active(); };
    // The casts give these lambdas the common widget type; a null global stays null through the
    // cast.
    path_roots.editor = [] { return static_cast<kro_widget *>(global_editor); };
    path_roots.trackmanager = [] { return static_cast<kro_widget *>(global_trackmanager); };
    path_roots.layermanager = [] { return static_cast<kro_widget *>(global_layermanager); };
    path_roots.render = [] { return static_cast<kro_widget *>(global_render); };
    path_roots.set = [] { return static_cast<kro_widget *>(global_set); };
    // The playlist pointer is read through load(), once per call, unlike the plain globals above.
    path_roots.playlist = [] { return static_cast<kro_widget *>(global_playlist.load()); };
    path_roots.tracks = [](const t_widget_path &path) {
        return global_trackmanager ? global_trackmanager->resolve_path(path) : kro_wptr<kro_widget>();
    };
    path_roots.track_widget_path = [](const kro_wptr<kro_widget> &owner, const kro_wptr<kro_widget> &widget) {
        return global_trackmanager ? wxString::FromUTF8(global_trackmanager->widget_osc_path(owner, widget).c_str())
                                   : wxString();
    };
    path_roots.render_effect_control = [](int index, bool colour) {
        // Checked apart from the choice below, because both kinds of control are members of the
        // output stage.
        if (!global_render)
            return kro_wptr<kro_widget>();
        return colour ? global_render->final_effect_color_control(index)
                      : global_render->final_effect_param_control(index);
    };

    widget_frame_hooks.draw_kiosk_banner = [] {
        if (global_editor)
            global_editor->draw_kiosk_banner();
    };
    widget_frame_hooks.show_status = [](const wxString &text) {
        if (analyser_panel)
            analyser_panel->set_status(text);
    };
    widget_frame_hooks.show_cursor = [](t_widget_cursor cursor) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        if (app && app->main_frame && app->main_frame->canvas)
            app->main_frame->canvas->SetCursor(canvas_cursor(cursor));
    };
    widget_frame_hooks.copy = [] { kroFrame::copy_widget(); };
    widget_frame_hooks.paste = [] { kroFrame::paste_widget(); };
    widget_frame_hooks.operator_changed_show = [] {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        // The argument means "saved", so false marks the show as changed. The test on
        // unsaved_changes lets only the first change through; later ones find the flag set and
        // leave the title alone.
        if (app && !app->unsaved_changes)
            app->set_title_modified(false);
    };

    route_functions.midi = route_fn_midi;
    route_functions.keyboard = route_fn_keyboard;
    route_functions.dmx = route_fn_dmx;
    route_functions.wii = route_fn_wii;

    // The widget set's questions and notices use the program's message box.
    message_box_hook = [](const wxString &message, const wxString &caption, long style) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        return kro_ask(app ? app->main_frame : nullptr, message, caption, style);
    };

    compression_settings_hook = [](kro_compression_request &request) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        return ask_compression_settings(app ? app->main_frame : nullptr, request);
    };

    // The skin's atlas and pictures and the picture buttons come from media.
    kro_globalmediacache::install_widget_media();
    path_roots.preload_place = [](int index) {
        // A negative index is refused before the cast to an unsigned type. With 8 places, 0 to 7
        // pass, while -1 and 8 give an empty reference.
        if (!global_editor || index < 0 || size_t(index) >= global_editor->preload_bank.places.size())
            return kro_wptr<kro_widget>();
        // The reference is to the clip member inside the place, not to a copy of it.
        return kro_wptr<kro_widget>(&global_editor->preload_bank.places[size_t(index)]->clip);
    };
    kro_layerslider::sync_transform_set_hook = [](kro_layerslider &slider) {
        // A slider without a track has nothing to synchronise and is passed over.
        if (kro_track *track = slider.track.get_or_null())
            track->sync_transform_set(slider, slider.layer);
    };
    // "/kro/keystone/<kind>/<n>[/pivot/col/<c>/row/<r>[/<child>]]"
    path_roots.keystone = [](const std::vector<wxString> &segments) -> kro_wptr<kro_widget> {
        if (!global_editor)
            return {};
        // The editor reports through next how many segments it used up; what follows them belongs
        // to the pivot.
        size_t next = 0;
        const kro_wptr<kro_widget> found = global_editor->keystone_element_from_path(segments, next);
        auto *element = dynamic_cast<kro_keystone2element *>(found.get_or_null());
        // A path that ends at the element means the element itself. A found widget of another
        // type, or an empty result, is returned as it is.
        if (!element || next == segments.size())
            return found;
        // For "pivot/col/2/row/3/x" the rest holds six segments and rest[5] is "x", the child to
        // look for. Without "x" there are five, and the point itself is the answer.
        const std::vector<wxString> rest(segments.begin() + long(next), segments.end());
        const kro_wptr<kro_keystone2pivot> point = element->find_pivot(rest);
        if (!point || rest.size() <= 5)
            return point;
        return point->find_child(rest[5]);
    };
    replace_patch_hook = [](kro_replace_request &request) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        kro_dialog_replacepatch dialog(app ? app->main_frame : nullptr, wxID_ANY, request.title);
        // The range goes in before the number, since a spin control holds its value within the
        // range it has at that time.
        dialog.number->SetRange(request.minimum, request.maximum);
        dialog.number->SetValue(request.number);
        const int result = dialog.ShowModal();
        // The second entry of the choice, index 1, means replace. Both fields are written back
        // even after a cancel, so the caller must look at the result before using them.
        request.replace = dialog.choice->GetSelection() == 1;
        request.number = dialog.number->GetValue();
        // Closing the dialog in another way than OK is reported as a cancel, so callers have two
        // results to handle.
        return result == wxID_OK ? wxID_OK : wxID_CANCEL;
    };
    // A double click on an integer control: "Integer Settings" over the main window.
    number_settings_hook = [](kro_number_settings &settings) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        return kro_ask_number_settings(app ? app->main_frame : nullptr, settings);
    };

    // The curve editor's two-value dialog, on the main canvas.
    enter_two_values_hook = [](wxString &x, wxString &y) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        // The canvas is preferred as parent; without it the main window is used, and without an
        // application null.
        wxWindow *parent = app && app->main_frame ? static_cast<wxWindow *>(app->main_frame->canvas) : nullptr;
        return kro_enter_two_values(parent ? parent : (app ? app->main_frame : nullptr), x, y);
    };
    // The menu goes up at the mouse while the handler stands first on the
    // main window; the chosen id goes back to the caller, which delivers it.
    popup_menu_hook = [](wxMenu &menu, wxEvtHandler &handler) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        kroFrame *frame = app ? app->main_frame : nullptr;
        // With no window to show the menu on, the answer is the same as for a menu closed without
        // a choice.
        if (!frame)
            return int(wxID_NONE);
        // The handler must come off again on every way out: it belongs to the caller and may be
        // gone once this function returns, while the frame would still send it events.
        frame->PushEventHandler(&handler);
        int chosen = wxID_NONE;
        try {
            chosen = frame->GetPopupMenuSelectionFromUser(menu);
        } catch (...) {
            // The exception path takes the handler off as well before passing the exception on.
            // The false keeps wxWidgets from deleting a handler that it does not own.
            frame->PopEventHandler(false);
            throw;
        }
        frame->PopEventHandler(false);
        return chosen;
    };
}
