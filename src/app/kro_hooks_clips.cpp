/*
 * Gives clips and preload clips their reach into the editor, the track manager and OSC, which
 * their own headers know only as hooks. Two tables of functions are filled, one for clips and one
 * for preload clips, besides two factory functions set directly. The functions capture nothing and
 * look up the shared objects on each call, so they may be installed before those objects exist.
 * Without the object it needs, a call does nothing or answers with zero, false, null, an empty
 * reference or the text it was given.
 */
#include "app/kro_hooks.h"

#include <algorithm>
#include <memory>

#include <wx/utils.h>

#include "clips/kro_clip.h"
#include "clips/kro_preloadbank.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_rect.h"
#include "io/kro_programmablemap.h"
#include "osc/kro_osc.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_layermanager.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"

void install_clip_hooks()
{
    // Layers, tracks and the live editor answer the clips, and the tracks
    // their layers' sliders.
    clip_show_hooks.add_to_active_track = [](kro_clip &clip) {
        if (!global_trackmanager)
            return;
        // The fade starts only if a layer came back; an empty answer from place_clip leaves
        // nothing to fade.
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
        // The shift key is read at the moment the last layer lets go, not when the clip was
        // placed.
        if (global_editor && !ui_shift_down())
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
        // The smaller of the two counts, they are not multiplied: opacity 0.8 on a track at 0.5
        // gives 0.5. A layer without a track has no gain.
        return track ? std::min(double(layer.opacity()), double(track->get_value())) : 0.0;
    };
    clip_show_hooks.remove = [](kro_clip &clip) {
        if (global_editor)
            global_editor->remove_clip(kro_wptr<kro_clip>(&clip));
    };
    // Unlike add_to_active_track, this drops the returned layer and starts no fade.
    clip_show_hooks.place_on_active_track = [](kro_clip &clip) {
        if (global_trackmanager)
            global_trackmanager->place_clip(kro_wptr<kro_clip>(&clip), -33, -33);
    };
    clip_show_hooks.shown_on_active_layer = [](kro_clip &clip) {
        // Each step may come back null: no manager, no active track, no active layer. All of these
        // answer false. The clip is compared by address, so a copy of it does not count as shown.
        kro_track *track = global_trackmanager ? global_trackmanager->active_track().get_or_null() : nullptr;
        kro_layer *layer = track ? track->active_layer().get_or_null() : nullptr;
        return layer && layer->clip.get_or_null() == &clip;
    };
    clip_show_hooks.clip_position = [](kro_layer *layer, double &x, double &y) {
        // Without an editor x and y keep the values the caller put in, so the caller must set them
        // beforehand.
        if (!global_editor)
            return;
        // A null layer is allowed and is passed on as an empty layer and an empty track; reading
        // layer->track is only possible in the first branch.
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
        // The editor works on wxString, so the UTF-8 text is converted on the way in and back
        // again. Without an editor the path comes back unchanged.
        return global_editor ? global_editor->make_relative_path(wxString::FromUTF8(path)).utf8_string() : path;
    };
    clip_show_hooks.resolve_relative_path = [](const std::string &text) {
        return global_editor ? global_editor->resolve_relative_path(wxString::FromUTF8(text)).utf8_string() : text;
    };
    kro_preloadclip::make_embedded_layer = kro_layer::embed_in;
    // Each call makes a new map, and the caller owns it through the unique_ptr.
    kro_preloadbank::make_iomap = [] { return std::unique_ptr<kro_widget>(new kro_programmablemap); };
    // Preload clips place their copies through the track manager and the
    // live editor.
    preload_show_hooks.free_layer_count = [](int track_index) {
        if (!global_trackmanager)
            return 0;
        // Here -33 stands for the active track; another value is taken as a track index.
        kro_track *track = (track_index == -33 ? global_trackmanager->active_track()
                                               : global_trackmanager->track(track_index))
                               .get_or_null();
        if (!track)
            return 0;
        // Slots are counted one by one because used ones need not be adjacent: with four slots and
        // layers in 0 and 2, used is 2 and the answer is 2. A missing track answers 0, the same as
        // a full one.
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
        // An empty reference is skipped here, so callers may pass a clip that is already gone.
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
        // The stored settings go on first, and only if the preload clip has an embedded layer. The
        // origin is set either way, so a placed layer can be traced to its preload clip even when
        // nothing was copied.
        if (kro_layer *stored = preload.embedded_layer.get_or_null())
            placed.copy_settings_from(*stored);
        placed.set_origin_preload(kro_wptr<kro_preloadclip>(&preload));
        // A layer in position 0 gets no fade.
        if (placed.position_in_stack > 0)
            placed.fade_in(-33);
    };
    preload_show_hooks.layer_clip = [](kro_layer &layer) { return layer.clip; };
    preload_show_hooks.set_layer_clip = [](kro_layer &layer, const kro_wptr<kro_clip> &clip) { layer.set_clip(clip); };
    preload_show_hooks.copy_layer_settings = [](kro_layer &target, kro_layer &source) {
        target.copy_settings_from(source);
    };
    preload_show_hooks.reset_layer = [](kro_layer &layer) { layer.reset(); };
    // The suffix keeps both branches unsigned, so the lambda's deduced return type is unsigned
    // too.
    preload_show_hooks.track_count = [] { return global_trackmanager ? global_trackmanager->track_count() : 0u; };
    preload_show_hooks.shift_down = [] { return ui_shift_down(); };
}
