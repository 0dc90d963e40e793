#pragma once
// A preload clip: the clip that waits in a numbered place of the preload bank
// with its medium, its clip settings and, in an embedded layer, the layer
// settings its copies start with, until it is triggered onto a layer. It is
// never shown on a layer itself: triggering puts a fresh copy of it on a new
// layer of the track and slot its two drop-downs name.
//
// Four buttons trigger it: "Add" (placement 0, a new layer on every release,
// never removed by the preload), "Trigger" (placement 1, out while held) and
// "Once" and "Flipflop" (placement 2: out until the end of one pass, or until
// the next release). The buttons of place n are named
// "/kro/preload/<n>/<label>".
//
// The layers, tracks and the editor's clip list belong to the show model
// above this folder, which the preload reaches through preload_show_hooks.
// Its embedded layer is made through make_embedded_layer. GUI thread only.
#include <atomic>
#include <functional>
#include <memory>

#include <wx/arrstr.h>

#include "clips/kro_clip.h"
#include "widgets/kro_editabletextbutton.h"

class kro_layer;
class kro_track;
class kro_preloadclip;

// What a preload asks of the show model; installed at start-up. While unset
// nothing is placed.
struct kro_preload_show_hooks {
    // Free layer slots of the track with the index (-33: the active track);
    // 0 for a track that does not exist.
    std::function<int(int track_index)> free_layer_count;
    // A new listed clip with the medium and play settings of the source.
    std::function<kro_wptr<kro_clip>(kro_clip &source)> create_clip_copy;
    std::function<void(const kro_wptr<kro_clip> &clip)> remove_clip;
    // A new layer showing the clip on the track (-33: the active one) in the
    // slot (-33: the first free one); the track becomes active. Empty when
    // nothing was placed.
    std::function<kro_wptr<kro_layer>(const kro_wptr<kro_clip> &clip, int track_index, int slot)> place_clip;
    std::function<kro_wptr<kro_track>()> active_track;
    // Takes the layer out of its track; it is destroyed later.
    std::function<void(const kro_wptr<kro_track> &track, const kro_wptr<kro_layer> &layer)> release_layer;
    // A layer just placed takes the stored layer settings of the preload,
    // remembers it as its origin and fades in unless it is in slot 0.
    std::function<void(kro_layer &placed, kro_preloadclip &preload)> dress_layer;
    std::function<kro_wptr<kro_clip>(kro_layer &layer)> layer_clip;
    std::function<void(kro_layer &layer, const kro_wptr<kro_clip> &clip)> set_layer_clip;
    std::function<void(kro_layer &target, kro_layer &source)> copy_layer_settings;
    std::function<void(kro_layer &layer)> reset_layer;
    std::function<unsigned()> track_count;
    std::function<bool()> shift_down;
};
extern kro_preload_show_hooks preload_show_hooks;

class kro_preloadclip : public kro_clip {
public:
    enum {
        code_add = 38,
        code_once = 39,
        code_trigger = 40,
        code_flipflop = 41,
        code_delete = 43,
        code_once_ended = 44,
        code_comment = 45,
    };

    explicit kro_preloadclip(unsigned place_number = 0);
    ~kro_preloadclip() override;

    int get_type_code() override { return 14; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void command(float code, float value, float value2, float origin) override;
    // A place element of a preload file.
    void load_xml(TiXmlElement *element, intptr_t context) override;
    void update_preview() override;
    // While the place is closed the look-ahead is a second's worth of
    // chunks at the current speed.
    bool chunks_needed(std::vector<long> &chunks, int seconds) override;
    void set_media_by_name(const std::string &name, bool ask) override;
    void set_media(kro_cached_media *medium) override;
    void set_help_tooltip() override;
    // A closed place renders at most 512 pixels wide.
    kro_effectuser effect_user() override;

    // Placement 0, 1 or 2; the layer that now shows the copy, empty when
    // nothing was placed.
    kro_wptr<kro_layer> trigger(int placement);
    kro_wptr<kro_layer> trigger_default() { return trigger(0); }
    // The copy goes onto the existing layer, without placement, settings or
    // fade; an empty layer is trigger(0).
    kro_wptr<kro_layer> trigger_on_layer(const kro_wptr<kro_layer> &layer);
    kro_wptr<kro_layer> press_trigger();
    // Takes the layer of placement 1 or 2 out of its track and forgets it at
    // once, so that a press right after the release places again.
    void release_placement(int placement);
    void clear();
    void open_settings();
    void close_settings();
    // The comment, else the medium's file name; false without either.
    bool display_name(wxString &out);
    // Writes the placements, the comment, "Clip" and "Layer" into the place
    // element the bank made.
    void save_description(TiXmlElement *element);
    void load_from_xml(TiXmlElement *clip_element, TiXmlElement *layer_element, int track_index, int layer_index,
                       intptr_t context);
    // Makes the preview of the in-point frame while one is due and its
    // frame has arrived: the bank's paint and a cel's trigger form ask, so a
    // form shows the picture while the bank is hidden.
    void refresh_preview();
    void paint_collapsed();
    // The widths of the five buttons below the preview, which fill row units.
    void row_widths(float row, float (&parts)[5]) const;
    void paint_open();

    // The drop-down lists, built by the first preload made.
    static wxArrayString track_names;
    static wxArrayString layer_names;

    kro_deletebutton delete_button;
    kro_textbutton close_button;
    wxString place_number_text;
    wxString title;
    wxString comment;
    kro_textbutton add_trigger_button;
    kro_textbutton once_button;
    kro_textbutton trigger_button;
    kro_playbutton flipflop_button;
    kro_editabletextbutton name_button;
    kro_textbutton title_button;
    kro_choice2 layer_placement;
    kro_choice2 track_placement;
    kro_wptr<kro_layer> held_layer;
    kro_wptr<kro_track> held_track;
    kro_wptr<kro_layer> toggle_layer;
    kro_wptr<kro_track> toggle_track;
    bool needs_preview = true;
    // Read by the chunk loader's thread.
    std::atomic<bool> settings_open{false};

    // The embedded layer with the stored settings (owned below).
    kro_wptr<kro_layer> embedded_layer;

    // Makes the embedded layer showing the preload (and sets embedded_layer);
    // installed at start-up. Unset, a preload has no embedded layer.
    static std::function<std::unique_ptr<kro_widget>(kro_preloadclip &preload)> make_embedded_layer;

private:
    void edit_comment();
    void take_over(kro_preloadclip &target);
    kro_widget *embedded_layer_widget_or_null() { return embedded_layer_widget.get(); }

    std::unique_ptr<kro_widget> embedded_layer_widget;
};
