#pragma once
// A track: one column of the live show. It owns up to eight layers in
// numbered slots (higher slots compose over lower ones) and carries the
// controls the output stage mixes the tracks with: the level fader, the
// wipe-mode drop-down and the Crossfade toggle that pairs two tracks so that
// their levels move in opposite directions. The track manager creates the
// tracks, keeps their order and knows the active one.
//
// Layers that leave a slot while they may still be in use are queued and
// deleted by the track's paint, one per frame, newest first.
//
// GUI thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "media/kro_previewable.h"
#include "media/kro_previewcopy.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_slider.h"

class FramebufferObject;
class kro_glslproxy;
class kro_clip;
class kro_layer;
class kro_patch;

class kro_track : public kro_widget, public kro_previewable {
public:
    enum { code_move_later = 0, code_move_earlier = 1, code_wipe_mode = 2, code_crossfade = 3, code_fader = 4 };
    static constexpr int slot_count = 8;
    static int layers_per_track() { return slot_count; }

    kro_track();
    ~kro_track() override;

    int get_type_code() override { return 11; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    void command(float code, float value, float value2, float origin) override;
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest) override;
    // The fader and the stored value, then the crossfade partner.
    void set_value(float v) override;
    void update_preview() override;
    // The controls form of "Track": Value, wipe mode, Crossfade toggle.
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *element, intptr_t context) override;

    // --- snapshots: the "Clip" and "Layer" elements of the occupied slots
    void write_layers_xml(TiXmlElement &element);
    void write_snapshot(kro_patch &patch);
    // Without a patch nothing is kept running and nothing is registered.
    void apply_snapshot(kro_patch *patch, TiXmlElement &element, intptr_t context);
    // Layers whose clip plays a medium of the same name stay untouched.
    void merge_snapshot(kro_patch *patch, TiXmlElement &element);

    // --- compositing: one generated program blends the layers of the
    // occupied slots, lowest slot first, into composed_texture.
    // Rebuilds the program from the slots and their blend modes.
    void compile();
    // Draws the composed picture into a pool texture of the render size;
    // while every layer shows a still picture, into a texture of the
    // track's own, drawn again only when a layer's picture, place or
    // opacity, the program or the size changes. The track's preview follows
    // a changing picture a few times a second.
    void render();
    long preview_copy_count() const { return preview_copy.copies; }
    // Whether composed_texture is a picture that stays as it is while it
    // keeps its name and still_picture_number: that of a track without
    // layers, or the kept composition of still layers.
    bool shows_still_picture() const
    {
        return composed_texture != 0 && (composed_texture == empty_texture || composed_texture == still_texture);
    }
    long still_picture_number() const
    {
        return composed_texture == still_texture ? 2 * still_draws : 2 * empty_makes + 1;
    }
    static std::string sampler_declarations(unsigned slot);
    // The layer mode's statement (the last mode for an index out of range)
    // with BUFCOL, LAYCOL and OPACITY replaced for the slot; empty without
    // modes.
    static std::string blend_line(int mode, unsigned slot, const std::string &coord_prefix,
                                  const std::string &coord_suffix, const std::string &colour);
    std::string fragment_text() const;
    static std::string vertex_text();
    // The GL program of the last compile; 0 before it or after a failure.
    unsigned program_name() const;

    void set_fader_silently(float v);
    void set_crossfade_silently(bool on);
    void select_wipe_mode(const wxString &name);
    // Draws the track's picture into slice k of n equal vertical slices of
    // the target texture.
    void render_into_slice(int n, int k, unsigned target);
    void collect_values(const std::string &prefix, std::map<std::string, float> &values);

    // --- the layer slots
    // Empty for an empty slot or an index outside 0..7.
    kro_wptr<kro_layer> layer(int i) const;
    kro_wptr<kro_layer> active_layer() const { return layer(active_slot); }
    int active_layer_index() const { return active_slot; }
    // Slot -33: the first free one (empty result on a full track); other
    // slots are clamped into 0..7 and their layer is deleted at once.
    kro_wptr<kro_layer> place_clip(const kro_wptr<kro_clip> &clip, int slot);
    void select_layer(int i);
    bool delete_layer_at(int i);
    bool delete_layer(const kro_wptr<kro_layer> &target);
    // Into the deletion queue; the selection is cleared.
    bool release_layer(const kro_wptr<kro_layer> &target);
    void release_all_layers();
    // The newest queued layer, or all of them.
    void flush_deleted_layers(bool all);
    // False, changing nothing, for an index outside 0..7.
    bool swap_layers(int a, int b);
    void renumber_layers();
    void paint_active_layer();
    void set_transform_set_member(const kro_wptr<kro_layer> &member, bool on);
    bool in_transform_set(const kro_layer *member) const { return transform_set.count(member) != 0; }
    // The slider of the other members that matches the changed one's code
    // takes its value.
    void sync_transform_set(kro_layerslider &changed, const kro_wptr<kro_layer> &owner);
    size_t queued_layer_count() const { return deletion_queue.size(); }

    // --- members
    bool recompose = true;
    kro_slider fader;
    kro_choice2 wipe_mode_choice;
    wxArrayString wipe_mode_names;
    kro_choice crossfade_toggle;
    kro_wptr<kro_layer> layer_slots[slot_count];
    unsigned composed_texture = 0;

private:
    int active_slot = -33;
    // Keyed by the layer's address at insertion.
    std::map<const kro_layer *, kro_wptr<kro_layer>> transform_set;
    std::vector<kro_wptr<kro_layer>> deletion_queue;
    std::unique_ptr<FramebufferObject> framebuffer;
    // What a track without layers shows, at the render size it was made for.
    unsigned empty_picture();
    unsigned empty_texture = 0;
    int empty_width = 0, empty_height = 0;
    long empty_makes = 0;
    // The kept composition of still layers, what it was drawn from, and how
    // often it was drawn.
    bool layers_show_still_pictures() const;
    void acquire_still_picture(int w, int h);
    void release_still_picture();
    unsigned still_texture = 0;
    int still_width = 0, still_height = 0;
    std::vector<double> still_key;
    bool still_valid = false;
    long still_draws = 0;
    void compose();
    // Slots (bit i) whose layer's clip shows planes this frame, and those
    // the program was compiled for; the same for clips whose medium's own
    // texture is sampled as it is, whose edges the program fades out.
    unsigned plane_slots() const;
    unsigned compiled_plane_slots = 0;
    unsigned edged_slots() const;
    unsigned compiled_edged_slots = 0;
    kro_previewcopy preview_copy;
    // Made by the first compile, inside a GL context.
    std::unique_ptr<kro_glslproxy> program;

    void invalidate();
    static void delete_layer_object(kro_layer *layer);
};
