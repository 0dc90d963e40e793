#include "app/kro_hooks.h"

#include <wx/cursor.h>
#include <wx/utils.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"
#include "app/kroGLCanvas.h"
#include "app/kro_messagebox.h"
#include "audio/kro_linksunten.h"
#include "clips/kro_clip.h"
#include "clips/kro_preloadclip.h"
#include "dialogs/kro_ffmpegdialog.h"
#include "effects/kro_render.h"
#include "io/kro_iomidi.h"
#include "io/kro_routefunctions.h"
#include "media/kro_codecchoice.h"
#include "media/kro_globalmediacache.h"
#include "osc/kro_osc.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_layermanager.h"
#include "show/kro_set.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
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
    path_roots.tracks = [](const t_widget_path &path) {
        return global_trackmanager ? global_trackmanager->resolve_path(path) : kro_wptr<kro_widget>();
    };
    path_roots.track_widget_path = [](const kro_wptr<kro_widget> &owner, const kro_wptr<kro_widget> &widget) {
        return global_trackmanager ? wxString::FromUTF8(global_trackmanager->widget_osc_path(owner, widget).c_str())
                                   : wxString();
    };
    render_hooks.render_tracks = [] {
        if (!global_trackmanager)
            return;
        for (unsigned t = 0; t < global_trackmanager->track_count(); ++t) {
            kro_track *track = global_trackmanager->track(int(t)).get_or_null();
            if (!track)
                continue;
            for (int i = 0; i < kro_track::layers_per_track(); ++i)
                if (kro_layer *layer = track->layer(i).get_or_null())
                    layer->render_clip();
            track->render();
        }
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
        if (analyser_panel && analyser_panel->status_button)
            analyser_panel->status_button->set_text(text);
    };
    widget_frame_hooks.show_cursor = [](t_widget_cursor cursor) {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        if (app && app->main_frame && app->main_frame->canvas)
            app->main_frame->canvas->SetCursor(canvas_cursor(cursor));
    };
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

    // The skin's atlas and pictures and the picture buttons come from media.
    kro_globalmediacache::install_widget_media();

    // Opened files become clips in the editor.
    kro_globalmediacache::open_clip_hook = [](kro_cached_media *medium) {
        if (global_editor)
            global_editor->create_clip_for_media(medium);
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
        // Shift keeps a clip that its last layer let go of.
        if (global_editor && !wxGetKeyState(WXK_SHIFT))
            global_editor->remove_clip(kro_wptr<kro_clip>(&clip));
    };
    clip_show_hooks.raise = [](kro_clip &clip) {
        if (global_editor)
            global_editor->raise_clip(kro_wptr<kro_clip>(&clip));
    };
    kro_preloadclip::make_embedded_layer = kro_layer::embed_in;
    kro_layerslider::sync_transform_set_hook = [](kro_layerslider &slider) {
        if (kro_track *track = slider.track.get_or_null())
            track->sync_transform_set(slider, slider.layer);
    };
    layer_device_hooks.send_motorfader = [](const wxString &path, float value) {
        if (global_iomidi)
            global_iomidi->send_feedback(path.utf8_string(), value);
    };
    // The codec question of a movie file whose way is not settled yet.
    ask_codec_choice = kro_ffmpegdialog::ask;
}
