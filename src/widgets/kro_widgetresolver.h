#pragma once
// Turns text paths under "/kro/" into widgets and widgets back into paths,
// for OSC, device mapping lines, scripts and the main canvas. Holds no data;
// reached through Singleton<kro_widgetresolver>. GUI thread only.
#include <functional>
#include <vector>

#include <wx/string.h>

#include "widgets/kro_widget.h"

// A path as decoded by the resolver, before the show model is walked.
// Indices are 0-based; -1 selects the active track or layer.
struct t_widget_path {
    enum t_branch {
        nothing,              // addresses nothing
        editor, trackmanager, layermanager, render, set,  // whole-path roots
        by_name,              // looked up among the registered names
        render_child,         // the output stage's child `child`
        render_effect_param,  // final effect parameter control `index`
        render_effect_color,  // final effect colour control `index`, channel `channel`
        playlist_child,       // the editor playlist's child `child`
        editor_child,         // the editor's child `child` (preload with no number)
        preload,              // place `index`, its child `child` when not empty
        fixture,              // layer slot `slot` of track `track`, then the layer part
        track_branch,         // track `track`, then the layer part or its child `child`
        keystone,             // the rest goes to the keystone editor
        sequencer,            // the rest goes to the sequencer
    };
    enum t_layer_part {
        no_layer,       // the track itself (or its child)
        layer_itself,   // the layer (also "aspectratio")
        clip_itself,    // the layer's clip (also "clip/media")
        clip_effect_param,  // clip effect `effect`, parameter `param`
        clip_effect_color,  // clip effect colour control, channel `channel`
        clip_menu_choice,   // the clip's choice widget `effect`
        clip_child,         // the clip's child `child`
        layer_child,        // the layer's child `child`
    };
    t_branch branch = nothing;
    int track = -1, slot = -1, layer = -1, index = -1, effect = -1, param = -1;
    t_layer_part layer_part = no_layer;
    wxString child, channel;
    std::vector<wxString> rest;  // the segments after "keystone" or "sequencer"
};

// The widgets behind the whole-path roots "/kro/editor", "/kro/trackmanager",
// "/kro/layermanager", "/kro/render" and "/kro/set". The folders that own
// them install these lookups at start-up; a root whose lookup is missing or
// answers null resolves to nothing.
struct kro_path_roots {
    std::function<kro_widget *()> editor, trackmanager, layermanager, render, set, playlist;
    // The show model walks the track and fixture branches; unset: nothing.
    std::function<kro_wptr<kro_widget>(const t_widget_path &path)> tracks;
    // The path of a widget inside a layer or a layer's clip (owner is the
    // widget's parent); empty for any other widget.
    std::function<wxString(const kro_wptr<kro_widget> &owner, const kro_wptr<kro_widget> &widget)> track_widget_path;
    // The output stage's final-effect control of the index (from 0), a
    // parameter or a colour control; unset: nothing.
    std::function<kro_wptr<kro_widget>(int index, bool colour)> render_effect_control;
    // The keystone editor's element, control point or point child that the
    // segments after "keystone" name; unset: nothing.
    std::function<kro_wptr<kro_widget>(const std::vector<wxString> &segments)> keystone;
    // The preload clip of the place with the index (from 0); unset or
    // outside the bank: nothing.
    std::function<kro_wptr<kro_widget>(int index)> preload_place;
    // The sequencer's widget that the segments after "sequencer" name;
    // unset: nothing.
    std::function<kro_wptr<kro_widget>(const std::vector<wxString> &segments)> sequencer;
};
extern kro_path_roots path_roots;

class kro_widgetresolver {
public:
    kro_widgetresolver() = default;
    ~kro_widgetresolver() = default;

    // Empty when the path addresses nothing. May throw "Null pointer".
    kro_wptr<kro_widget> resolve_path(const wxString &path);
    // Empty when the widget has no path; throws "Null pointer" for an empty pointer.
    wxString get_path(const kro_wptr<kro_widget> &widget);

    // The channel slider a segment names below a colour picker ("red" …
    // "value", exactly); empty for any other widget or name.
    static kro_wptr<kro_widget> resolve_color_channel(const kro_wptr<kro_widget> &widget, const wxString &segment);

    // The decoding step alone.
    static t_widget_path decode_path(const wxString &path);
    // A number segment: n - 1 for a whole decimal integer n (optional sign),
    // -1 for 0, a missing segment or anything else.
    static int number_segment(const wxString &segment);
};
