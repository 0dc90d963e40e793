/*
 * Lets the output stage draw and read the tracks without knowing the show's classes. Rendering
 * goes through the track manager's layers and tracks, after which the stage can fetch each track's
 * texture, fader state and wipe mode by index. The keystone and recording questions go to the
 * editor and the application, and both answer true when those are absent.
 */
#include "app/kro_hooks.h"

#include <string>
#include <vector>

#include "app/kroApp.h"
#include "effects/kro_render.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"

void install_effect_hooks()
{
    // Every clip first, then every track: a clip may play on two tracks.
    render_hooks.render_tracks = [] {
        if (!global_trackmanager)
            return;
        // The count is read once, so both passes run over the same range of tracks. Indexes
        // without a track and slots without a layer are skipped.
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
        // On false the output record is left untouched, so the caller must not read it then.
        if (!track)
            return false;
        out.texture = track->composed_texture;
        out.state = track->fader.get_value();
        out.wipe_mode = track->wipe_mode_choice.get_selection();
        out.still = track->shows_still_picture();
        out.picture = track->still_picture_number();
        return true;
    };
    render_hooks.wipe_modes = [](std::string &library, std::vector<std::string> &names) {
        if (!global_trackmanager)
            return;
        library = global_trackmanager->wipe_code;
        // The list is emptied before filling, so repeated calls do not pile up names. Without a
        // track manager the function has already returned, and library and names keep their old
        // contents.
        names.clear();
        for (const wxString &name : global_trackmanager->wipe_mode_names)
            names.push_back(name.utf8_string());
    };
    render_hooks.keystone_output_pass = [](unsigned target) {
        if (global_editor)
            global_editor->keystone_output_pass(target);
    };
    render_hooks.keystone_leaves_picture_unchanged = [] {
        return !global_editor || global_editor->keystone_leaves_picture_unchanged();
    };
    render_hooks.record_before_keystone = [] {
        auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
        // The cast also gives null when no application object exists; that case counts as
        // recording before the keystone.
        return !app || app->record_before_keystone();
    };
}
