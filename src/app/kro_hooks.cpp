#include "app/kro_hooks.h"

#include <algorithm>

#include <wx/choice.h>
#include <wx/cursor.h>
#include <wx/menu.h>
#include <wx/spinctrl.h>
#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "app/kro_messagebox.h"
#include "app/kro_password_protector.h"
#include "audio/kro_linksunten.h"
#include "clips/kro_clip.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "dialogs/kro_dialog_compressionsettings.h"
#include "dialogs/kro_dialog_replacepatch.h"
#include "dialogs/kro_ffmpegdialog.h"
#include "core/kro_framestate.h"
#include "effects/kro_render.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_iotimer.h"
#include "io/kro_iotuio.h"
#include "io/kro_jsconsole.h"
#include "io/kro_jsproxies.h"
#include "io/kro_programmablemap.h"
#include "io/kro_routefunctions.h"
#include "mapping/kro_keystone2.h"
#include "media/kro_codecchoice.h"
#include "media/kro_compressthread.h"
#include "media/kro_previewable.h"
#include "media/kro_globalmediacache.h"
#include "osc/kro_osc.h"
#include "playlist/kro_patchreceiving_textbutton.h"
#include "playlist/kro_playlist.h"
#include "platform/kro_clock.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_layermanager.h"
#include "show/kro_set.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_route.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_textbutton.h"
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

void install_upward_hooks()
{
    path_roots.editor = [] { return static_cast<kro_widget *>(global_editor); };
    path_roots.trackmanager = [] { return static_cast<kro_widget *>(global_trackmanager); };
    path_roots.layermanager = [] { return static_cast<kro_widget *>(global_layermanager); };
    path_roots.render = [] { return static_cast<kro_widget *>(global_render); };
    path_roots.set = [] { return static_cast<kro_widget *>(global_set); };
    path_roots.playlist = [] { return static_cast<kro_widget *>(global_playlist.load()); };
    path_roots.tracks = [](const t_widget_path &path) {
        return global_trackmanager ? global_trackmanager->resolve_path(path) : kro_wptr<kro_widget>();
    };
    path_roots.track_widget_path = [](const kro_wptr<kro_widget> &owner, const kro_wptr<kro_widget> &widget) {
        return global_trackmanager ? wxString::FromUTF8(global_trackmanager->widget_osc_path(owner, widget).c_str())
                                   : wxString();
    };
    // Every clip first, then every track: a clip may play on two tracks.
    render_hooks.render_tracks = [] {
        if (!global_trackmanager)
            return;
        const unsigned n = global_trackmanager->track_count();
        for (unsigned t = 0; t < n; ++t)
            if (kro_track *track = global_trackmanager->track(int(t)).get_or_null())
                for (int i = 0; i < kro_track::layers_per_track(); ++i)
                    if (kro_layer *layer = track->layer(i).get_or_null())
                        layer->render_clip();
        for (unsigned t = 0; t < n; ++t)
            if (kro_track *track = global_trackmanager->track(int(t)).get_or_null())
                track->render();
    };
    render_hooks.track_count = [] { return global_trackmanager ? global_trackmanager->track_count() : 0u; };
    render_hooks.track = [](unsigned index, kro_render_track &out) {
        kro_track *track = global_trackmanager ? global_trackmanager->track(int(index)).get_or_null() : nullptr;
        if (!track)
            return false;
        out.texture = track->composed_texture;
        out.state = track->fader.get_value();
        out.wipe_mode = track->wipe_mode_choice.get_selection();
        return true;
    };
    render_hooks.wipe_modes = [](std::string &library, std::vector<std::string> &names) {
        if (!global_trackmanager)
            return;
        library = global_trackmanager->wipe_code;
        names.clear();
        for (const wxString &name : global_trackmanager->wipe_mode_names)
            names.push_back(name.utf8_string());
    };
    render_hooks.keystone_output_pass = [](unsigned target) {
        if (global_editor)
            global_editor->keystone_output_pass(target);
    };
    render_hooks.record_before_keystone = [] {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        return !app || app->record_before_keystone();
    };
    path_roots.render_effect_control = [](int index, bool colour) {
        if (!global_render)
            return kro_wptr<kro_widget>();
        return colour ? global_render->final_effect_color_control(index)
                      : global_render->final_effect_param_control(index);
    };
    trackmanager_hooks.request_snapshot = [] {
        if (global_osc)
            global_osc->send_snapshot = true;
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
    live_editor_tab_hook = [] { return !global_editor || global_editor->is_live_editor_tab_active(); };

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

    // Opened files become clips in the editor.
    kro_globalmediacache::open_clip_hook = [](kro_cached_media *medium, int x, int y) {
        if (!global_editor)
            return;
        const float unit = 17.0f / float(std::max(1, canvas_width));
        const float at[2] = {float(x) * unit, float(y) * unit};
        global_editor->create_clip_for_media(medium, x >= 0 && y >= 0 ? at : nullptr);
    };

    // Layers, tracks and the live editor answer the clips, and the tracks
    // their layers' sliders.
    clip_show_hooks.add_to_active_track = [](kro_clip &clip) {
        if (!global_trackmanager)
            return;
        if (kro_layer *layer = global_trackmanager->place_clip(kro_wptr<kro_clip>(&clip), -33, -33).get_or_null())
            layer->fade_in(-33);
    };
    clip_show_hooks.layer_on_active_track = [](kro_layer &layer) {
        return global_trackmanager && global_trackmanager->is_active_track(layer.track);
    };
    clip_show_hooks.layers_gone = [](kro_clip &clip) {
        // Shift keeps a clip that its last layer let go of; a preload clip
        // belongs to its place whatever its layers do.
        if (clip.get_type_code() == 14)
            return;
        if (global_editor && !wxGetKeyState(WXK_SHIFT))
            global_editor->remove_clip(kro_wptr<kro_clip>(&clip));
    };
    clip_show_hooks.raise = [](kro_clip &clip) {
        if (global_editor)
            global_editor->raise_clip(kro_wptr<kro_clip>(&clip));
    };
    clip_show_hooks.send_reply = [](const void *packet, std::size_t size) {
        if (global_osc)
            global_osc->send_reply(packet, size);
    };
    clip_show_hooks.layer_gain = [](kro_layer &layer) -> double {
        kro_track *track = layer.track.get_or_null();
        return track ? std::min(double(layer.opacity()), double(track->get_value())) : 0.0;
    };
    clip_show_hooks.remove = [](kro_clip &clip) {
        if (global_editor)
            global_editor->remove_clip(kro_wptr<kro_clip>(&clip));
    };
    clip_show_hooks.place_on_active_track = [](kro_clip &clip) {
        if (global_trackmanager)
            global_trackmanager->place_clip(kro_wptr<kro_clip>(&clip), -33, -33);
    };
    clip_show_hooks.shown_on_active_layer = [](kro_clip &clip) {
        kro_track *track = global_trackmanager ? global_trackmanager->active_track().get_or_null() : nullptr;
        kro_layer *layer = track ? track->active_layer().get_or_null() : nullptr;
        return layer && layer->clip.get_or_null() == &clip;
    };
    clip_show_hooks.clip_position = [](kro_layer *layer, double &x, double &y) {
        if (!global_editor)
            return;
        if (layer)
            global_editor->clip_position(kro_wptr<kro_layer>(layer), layer->track, x, y);
        else
            global_editor->clip_position(kro_wptr<kro_layer>(), kro_wptr<kro_track>(), x, y);
    };
    clip_show_hooks.layer_slot = [](kro_layer &layer) { return int(layer.position_in_stack); };
    clip_show_hooks.editor = []() -> kro_widget * { return global_editor; };
    clip_show_hooks.layer_manager = []() -> kro_widget * { return global_layermanager; };
    // Media paths in stored clips are relative to the show's folder.
    clip_show_hooks.make_relative_path = [](const std::string &path) {
        return global_editor ? global_editor->make_relative_path(wxString::FromUTF8(path)).utf8_string() : path;
    };
    clip_show_hooks.resolve_relative_path = [](const std::string &text) {
        return global_editor ? global_editor->resolve_relative_path(wxString::FromUTF8(text)).utf8_string() : text;
    };
    kro_preloadclip::make_embedded_layer = kro_layer::embed_in;
    kro_preloadbank::make_iomap = [] { return std::unique_ptr<kro_widget>(new kro_programmablemap); };
    // Preload clips place their copies through the track manager and the
    // live editor.
    preload_show_hooks.free_layer_count = [](int track_index) {
        if (!global_trackmanager)
            return 0;
        kro_track *track = (track_index == -33 ? global_trackmanager->active_track()
                                               : global_trackmanager->track(track_index))
                               .get_or_null();
        if (!track)
            return 0;
        int used = 0;
        for (int i = 0; i < kro_track::layers_per_track(); ++i)
            if (track->layer(i))
                ++used;
        return kro_track::layers_per_track() - used;
    };
    preload_show_hooks.create_clip_copy = [](kro_clip &source) {
        return global_editor ? global_editor->create_clip_copy(kro_wptr<kro_clip>(&source)) : kro_wptr<kro_clip>();
    };
    preload_show_hooks.remove_clip = [](const kro_wptr<kro_clip> &clip) {
        if (global_editor && clip)
            global_editor->remove_clip(clip);
    };
    preload_show_hooks.place_clip = [](const kro_wptr<kro_clip> &clip, int track_index, int slot) {
        return global_trackmanager ? global_trackmanager->place_clip(clip, track_index, slot) : kro_wptr<kro_layer>();
    };
    preload_show_hooks.active_track = [] {
        return global_trackmanager ? global_trackmanager->active_track() : kro_wptr<kro_track>();
    };
    preload_show_hooks.release_layer = [](const kro_wptr<kro_track> &track, const kro_wptr<kro_layer> &layer) {
        if (global_trackmanager)
            global_trackmanager->release_layer(track, layer);
    };
    preload_show_hooks.dress_layer = [](kro_layer &placed, kro_preloadclip &preload) {
        if (kro_layer *stored = preload.embedded_layer.get_or_null())
            placed.copy_settings_from(*stored);
        placed.set_origin_preload(kro_wptr<kro_preloadclip>(&preload));
        if (placed.position_in_stack > 0)
            placed.fade_in(-33);
    };
    preload_show_hooks.layer_clip = [](kro_layer &layer) { return layer.clip; };
    preload_show_hooks.set_layer_clip = [](kro_layer &layer, const kro_wptr<kro_clip> &clip) { layer.set_clip(clip); };
    preload_show_hooks.copy_layer_settings = [](kro_layer &target, kro_layer &source) {
        target.copy_settings_from(source);
    };
    preload_show_hooks.reset_layer = [](kro_layer &layer) { layer.reset(); };
    preload_show_hooks.track_count = [] { return global_trackmanager ? global_trackmanager->track_count() : 0u; };
    preload_show_hooks.shift_down = [] { return wxGetKeyState(WXK_SHIFT); };
    layer_device_hooks.preload_file_version = [] { return global_editor ? global_editor->preload_bank.version : 0; };
    path_roots.preload_place = [](int index) {
        if (!global_editor || index < 0 || size_t(index) >= global_editor->preload_bank.places.size())
            return kro_wptr<kro_widget>();
        return kro_wptr<kro_widget>(&global_editor->preload_bank.places[size_t(index)]->clip);
    };
    kro_layerslider::sync_transform_set_hook = [](kro_layerslider &slider) {
        if (kro_track *track = slider.track.get_or_null())
            track->sync_transform_set(slider, slider.layer);
    };
    layer_device_hooks.send_motorfader = [](const wxString &path, float value) {
        if (global_iomidi)
            global_iomidi->send_feedback(path.utf8_string(), value);
    };

    // The compressor's work shows on the editor's Capture page and goes out
    // as the remote reply.
    compression_hooks.tasks_changed = [](const std::map<kro_cached_media *, t_cachetask> &tasks) {
        if (global_editor)
            global_editor->set_compression_tasks(tasks);
    };
    compression_hooks.progress = [](const kro_compressthread::progress_report &report) {
        if (global_editor)
            global_editor->update_compression_progress(report.medium, report.done, report.total);
    };
    compression_hooks.send_reply = [](const void *packet, std::size_t size) {
        if (global_osc)
            global_osc->send_reply(packet, size);
    };
    // Previews asked for over OSC go back as replies.
    previewable_hooks.osc_running = [] { return global_osc != nullptr; };
    previewable_hooks.send_reply = [](const void *packet, std::size_t size) {
        if (global_osc)
            global_osc->send_reply(packet, size);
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
        shift = wxGetKeyState(WXK_SHIFT);
        control = wxGetKeyState(WXK_CONTROL);
    };
    // The devices' mappings are members of the packed show file, in this order.
    editor_hooks.upper_show_members = [](std::vector<kro_filesaveable *> &members) {
        for (kro_filesaveable *device : std::initializer_list<kro_filesaveable *>{
                 global_iodmx, global_iomidi, global_iokeyboard, global_iotimer, global_iotuio})
            if (device)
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
    // "/kro/keystone/<kind>/<n>[/pivot/col/<c>/row/<r>[/<child>]]"
    path_roots.keystone = [](const std::vector<wxString> &segments) -> kro_wptr<kro_widget> {
        if (!global_editor)
            return {};
        size_t next = 0;
        const kro_wptr<kro_widget> found = global_editor->keystone_element_from_path(segments, next);
        auto *element = dynamic_cast<kro_keystone2element *>(found.get_or_null());
        if (!element || next == segments.size())
            return found;
        const std::vector<wxString> rest(segments.begin() + long(next), segments.end());
        const kro_wptr<kro_keystone2pivot> point = element->find_pivot(rest);
        if (!point || rest.size() <= 5)
            return point;
        return point->find_child(rest[5]);
    };
    // Leaving kiosk mode takes the settings password, then a yes.
    editor_hooks.leave_kiosk_mode = [] {
        if (!kro_password_protector::guard())
            return false;
        return current_asker().message_box(wxGetTranslation("Leave kiosk mode?"), wxGetTranslation("Kiosk Mode"),
                                           wxYES_NO) == wxID_YES;  // the box ends with the button's id
    };
    replace_patch_hook = [](kro_replace_request &request) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        kro_dialog_replacepatch dialog(app ? app->main_frame : nullptr, wxID_ANY, request.title);
        dialog.number->SetRange(request.minimum, request.maximum);
        dialog.number->SetValue(request.number);
        const int result = dialog.ShowModal();
        request.replace = dialog.choice->GetSelection() == 1;
        request.number = dialog.number->GetValue();
        return result == wxID_OK ? wxID_OK : wxID_CANCEL;
    };


    // OSC reaches the show clock, the log window and show loading; files a
    // peer names are checked against the folders it may load from.
    auto main_canvas = []() -> kroGLCanvas * {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        return app && app->main_frame ? app->main_frame->canvas : nullptr;
    };
    osc_shell_hooks.set_show_clock = [main_canvas](int ms) {
        if (kroGLCanvas *canvas = main_canvas())
            canvas->set_show_clock(ms);
    };
    osc_shell_hooks.move_show_clock = [main_canvas](int ms) {
        if (kroGLCanvas *canvas = main_canvas())
            canvas->move_show_clock(ms);
    };
    // MIDI time code steps the show clock from the MIDI input thread; the
    // canvas adds atomically.
    midi_hooks.add_to_show_clock = [main_canvas](int ms) {
        if (kroGLCanvas *canvas = main_canvas())
            canvas->add_to_show_clock(ms);
    };
    osc_shell_hooks.sync_holdoff = [main_canvas] {
        kroGLCanvas *canvas = main_canvas();
        return canvas ? canvas->get_sync_holdoff() : 0;
    };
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
        kro_showfile_load_rules rules;
        rules.ask_for_missing = false;
        rules.path_check = check;
        app->main_frame->load_showfile(path, rules);
    };
    // The codec question of a movie file whose way is not settled yet.
    ask_codec_choice = kro_ffmpegdialog::ask;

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

    // Patches dropped on a sequencer timeline; other drops go on as before.
    install_sequencer_patch_drop();
}
