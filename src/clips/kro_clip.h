#pragma once
// A clip: the widget that plays one medium. Layers show clips, the editor
// lists them, preload places hold them. The clip owns the play controls (in
// and out point, play position, speed, play mode, Reset) and runs its play
// clock once per frame: elapsed wall-clock time, the speed and the play mode
// give the new play position, which the medium and the decoder threads that
// feed it follow. It shows its medium's picture in its 4 by 4 box and opens a
// menu panel to its right with one drop-down per media kind.
//
// Sliders hold values from 0 to 1: KeyIn, KeyOut and Position are fractions
// of the medium, the speed factor is Speed * 10 - 5 (0.5 stands, 0.6 is
// normal speed forward), the play mode is Mode * 6 rounded.
//
// Everything runs on the GUI thread except the sync-master operations and
// chunks_needed: decoder threads and the chunk loader read only the snapshot
// the clip publishes under its own lock at the end of every advance, seek
// and reset.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "effects/kro_effectbase.h"
#include "media/kro_mediauser.h"
#include "media/kro_planepicture.h"
#include "media/kro_previewable.h"
#include "media/kro_previewcopy.h"
#include "media/kro_syncmaster.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"

class kro_cached_media;
class kro_clip;
class kro_layer;
class kro_panel;

// The clock record each clip embeds.
class t_playclock {
public:
    t_playclock();

    // One clock step of the owner; throws "Null pointer" without an owner.
    void step();

    kro_wptr<kro_clip> owner;
    double position = 0;      // fraction of the medium
    int last_mode_index = 6;  // 6: the clock has not run yet
    float saved_speed = 0.6f; // the Speed value to restore when the mode leaves "stop"

    // "stop", "loop", "oneshot", "bounce", "jitter", "random", "stop".
    static const std::vector<std::string> &mode_names();
};

// What the clip asks of the show model above it; installed at start-up, each
// does nothing while unset.
struct kro_clip_show_hooks {
    // The layer belongs to the track manager's active track.
    std::function<bool(kro_layer &layer)> layer_on_active_track;
    // No layer uses the clip any more: the live editor takes it out.
    std::function<void(kro_clip &clip)> layers_gone;
    // The live editor draws the clip on top.
    std::function<void(kro_clip &clip)> raise;
    // A new layer of the active track shows the clip, faded in.
    std::function<void(kro_clip &clip)> add_to_active_track;
    // The OSC reply channel: sends the packet while replies are on.
    std::function<void(const void *packet, std::size_t size)> send_reply;
    // A medium's full path as the show stores it (relative to the show's
    // folder when below it), and back; unset, paths stay as they are.
    std::function<std::string(const std::string &path)> make_relative_path;
    std::function<std::string(const std::string &path)> resolve_relative_path;
    // The gain a layer showing the clip allows its sound: the least of the
    // layer's opacity and its track's level, 0 for a layer without track.
    std::function<double(kro_layer &layer)> layer_gain;
    // The live editor takes the clip out (deferred), Shift or not.
    std::function<void(kro_clip &clip)> remove;
    // A new layer of the active track shows the clip, without a fade.
    std::function<void(kro_clip &clip)> place_on_active_track;
    // The active track's active layer shows the clip.
    std::function<bool(kro_clip &clip)> shown_on_active_layer;
    // Where a collapsed clip stands: beside the layer (and its track), or
    // among the unplaced clips for none.
    std::function<void(kro_layer *layer, double &x, double &y)> clip_position;
    // The layer's position in its track, from 0.
    std::function<int(kro_layer &layer)> layer_slot;
    // The live editor and the layer manager; null while they do not exist.
    std::function<kro_widget *()> editor;
    std::function<kro_widget *()> layer_manager;
};
extern kro_clip_show_hooks clip_show_hooks;

class kro_clip : public kro_widget, public kro_syncmaster, public kro_previewable, public kro_media_user {
public:
    // Command codes of the child controls.
    enum {
        code_reset = 0,
        code_mode = 1,
        code_speed = 2,
        code_keyin = 3,
        code_keyout = 4,
        code_seek = 5,
        code_effect_slot = 10,  // 10 to 13
        code_media_tab = 21,
        code_effects_tab = 22,
        code_video_list = 23,
        code_live_list = 24,
        code_flash_list = 25,
        code_picture_list = 26,
        code_text_list = 27,
        code_open = 28,
        code_panel = 29,
        code_delete = 30,
        code_minimize = 31,
        code_reload = 32,
        code_add = 33,
        code_audio_channel = 35,
        code_audio_volume = 36,
        code_speed_spin = 37,
    };

    kro_clip();
    ~kro_clip() override;

    int get_type_code() override { return 55; }
    // The widget paint: paint_box.
    void paint() override;
    // The box and its outline, at the target placement; a clip above the
    // editor's visible top is brought down first.
    void paint_box();
    // Press, drag and release move the clip, shrink it towards the top of
    // the canvas, drop it onto a layer or into the deletion area; a double
    // click collapses it. What the clip does not take goes to its medium.
    void handle_mouse(t_widget_mouse_event &event) override;
    // A file dropped on the clip becomes its medium.
    bool receive_text(const wxString &text) override;
    void command(float code, float value, float value2, float origin) override;

    // --- construction and state
    // Back to the initial state, without a medium.
    void reset_state();
    // The control defaults and a restart of the clock; also what a medium
    // asks of its users when its frames changed.
    void reset_controls() override;
    // Opens the named medium on a worker (open_media_for_clip); the clip
    // keeps what it shows until the medium is ready, and for good when the
    // open fails.
    virtual void set_media_by_name(const std::string &name, bool ask);
    // Leaves the old medium's users, joins the new one's and seeks to KeyIn;
    // null empties the clip. Any medium still opening for the clip is no
    // longer taken.
    virtual void set_media(kro_cached_media *medium);
    // Whether a medium asked for by name is still opening.
    bool media_opening() const { return opening_request != 0; }
    // "Clip": attribute "movie" (the medium's file path) and the widget's
    // "InnerWidget"; reading opens the medium and registers the saved id.
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *element, intptr_t context) override;
    kro_cached_media *get_media() const { return media; }

    // --- remote commands and state mirroring
    // Without arguments or with a number: as every widget. A message to an
    // address ending in "media" goes to the medium; a text argument is a
    // command: "clipinfo", "clear", "preview", else a medium to open. The
    // second argument is the request's message id (empty without one).
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &message_id) override;
    // One bundle (time tag 1) with one "/kro/reply" message: the id when
    // given, the request's address, time tag 1, frames, width, height, frame
    // time in ms, the cache state and the medium's path.
    void send_clip_info(const osc::ReceivedMessage &request, const wxString &message_id);
    // The packet send_clip_info sends; empty when it would not fit in 8192
    // bytes.
    std::string clip_info_packet(const std::string &address, const wxString &message_id);
    // "keyin" ... "mode", "reset", then every effect control under
    // prefix + "effect/" + chain position + "/param/" + control, counted from 1.
    void parameter_values(const std::string &prefix, std::map<std::string, double> &values);
    // The clip holds a medium whose full path is the element's "movie",
    // normalised.
    bool matches_movie_element(TiXmlElement *element);
    // The choice of effect slot n (from 0) of the panel, building the panel
    // first; empty outside 0..3.
    kro_wptr<kro_widget> menu_choice(int n);
    // Selects each chain entry's name in its slot's choice.
    void sync_effect_choices();
    // After the effects were scanned again: the slots list the registry's
    // selectable names anew and keep their effects by name.
    void refresh_effect_names();

    // --- the play state (0 without a medium)
    double position();
    double speed_factor();
    float get_current_frame() const { return current_frame; }
    double duration_ms();
    double remaining_ms();
    std::string play_mode_name();
    // frame * ms_per_frame as "%H:%M:%S", ":" and the frame within its
    // second (two digits); empty for 0 ms per frame.
    static std::string timecode_text(int frame, double ms_per_frame);

    // --- changing the play state
    void set_speed_factor(double factor);
    // Nothing for a name not in the table; "stop" always gives Mode 0.
    void set_play_mode(const std::string &name);
    void suspend_playback(bool suspend);
    // Jumps to the point the Position slider holds.
    void seek();
    void seek_to_in_point();
    // Moves the current and the target placement alike.
    void set_target_position(float x, float y);
    void set_ranges();
    // A value condition on the clip whose formula can read the five time
    // variables "progress_as_ms", "position_as_ms", "begin_as_ms",
    // "end_as_ms" and "one_frame_in_ms".
    void publish_time_variables(const wxString &condition, const kro_wptr<kro_widget> &target, int code);
    void update_time_variables();
    // The per-frame update: clock step, points kept in order, position shown.
    void advance();
    // The speed factor goes to the medium, which may change it.
    void push_speed_to_media();
    bool media_frame_ready();

    // --- reporting to the media (any thread; they read the snapshot only)
    bool chunks_needed(std::vector<long> &chunks, int seconds) override;
    // The published frame time and speed factor (0 and 1 without a
    // playable medium).
    void published_rate(double &ms_per_frame, double &factor);
    void sync_position(double *position_ms, double *restart_ms, double *frame) override;
    int sync_aux() override;
    double audio_volume() override;
    // The clip has wrapped its position and no decoder has taken the restart
    // point yet.
    bool restart_pending();
    // The gain audio_volume hands the decoders: clip_audio_fade, with
    // cascading on also the least of the layers' gains and the output's
    // opacity; silent without layers unless "silent_if_no_layer" is off.
    // GUI thread; published with the play state.
    double audio_gain();
    // The panel's channel control and volume slider from the fields.
    void update_audio_controls();

    virtual void set_help_tooltip();
    virtual void set_info_text(const wxString &text);
    void update_preview() override;

    // --- the layers that show the clip
    void set_layer_user(const kro_wptr<kro_layer> &layer, bool add);
    bool is_on_active_layer();
    size_t layer_user_count() const { return using_layers.size(); }
    // A collapsed clip (target scale 0.3) back to full size by its layer.
    void restore_full_size();
    // Scale 0.3 beside its first layer, or among the unplaced clips.
    void minimize();
    // Full size: the help text. Shrunk: with snap the target on the editor's
    // grid, then the file name and the layers' numbers.
    void update_tooltip(bool shrunk, bool snap);

    // --- drawing
    // The picture of this frame, made at most once per frame; advances the
    // play clock first.
    void render_effects();
    // While this frame's picture is a still one kept by the clip (a still
    // medium through effects whose results change only with their inputs
    // and controls): a number that changes whenever it is drawn anew. -1
    // when the picture may change from frame to frame.
    long still_picture_version() const { return still_shown ? still_draws : -1; }
    // How a layer draws this clip's picture: the texels of the medium's
    // picture that one pixel of the layer's composition spans along each
    // axis (1 at its own size, 4 minified 4 times). Layers tell it before
    // the frame's picture is made. Where nothing but the medium's conversion
    // makes the picture, it is made at the size it is drawn (the largest of
    // this and the last frame's layers); mipmaps are built only where the
    // picture is drawn minified more than 2 times.
    void note_drawn_scale(float texels_per_pixel_x, float texels_per_pixel_y);
    // Counted: pictures given mipmaps, pictures converted below the medium's
    // own size.
    long mipmap_builds = 0;
    long reduced_conversions = 0;
    // Where nothing but a planar movie's conversion makes the picture and a
    // layer draws it: this frame's planes, which the layer's composition
    // samples itself (y 0 otherwise). rendered_texture is then a small
    // conversion of them for the previews, made a few times a second.
    kro_plane_textures shown_planes;
    // Counted: frames shown from planes, small conversions made of them.
    long plane_frames = 0;
    long small_conversions = 0;
    // A cached movie's picture through nothing but its conversion, on a
    // layer, is the medium's own texture (counted). Its edges are the
    // layer's composition's to fade: a picture without alpha (DXT1) reads
    // its border opaque.
    long direct_frames = 0;
    bool shows_as_it_is() const { return shown_as_it_is; }
    // The picture previews in the main window draw: a still picture as it
    // is, a changing one as copied a few times a second; numbered for the
    // window's damage tracking either way.
    unsigned preview_picture();
    long preview_copy_count() const { return preview_copy.copies; }
    // Who the registry renders and keeps controls for: this clip at its frame.
    virtual kro_effectuser effect_user();
    // Control m (or colour control m) of the effect at chain position n; null
    // for a position outside the chain.
    kro_wptr<kro_widget> effect_param_control(int n, int m);
    kro_wptr<kro_widget> effect_color_control(int n, int m);
    // Becomes a copy of the other clip: medium, points, speed and mode, the
    // effect chain with its control values, the audio link; starts at KeyIn.
    void copy_from(kro_clip &other);
    // Draws this frame's picture into the box.
    void output_texture();
    // The texture centred in the box with the medium's aspect ratio, at most
    // w by h units.
    void draw_texture_fitted(unsigned texture, float w, float h);
    // The full clip at its current placement, only at a scale of 0.7 and
    // more: play-state strip, outline, sliders, spin control, info line,
    // panel button and the open menu panel; then the info line for the
    // control under the mouse.
    void paint_controls();
    // The minimize, delete and add buttons in the top right corner, at a
    // scale of 0.7 and more.
    void draw_buttons();
    // The medium's information lines (built once per medium), from the
    // current origin down; returns how far below the origin the last line
    // stands.
    float draw_media_info();
    // The audio section of the menu panel, for a medium with sound.
    void draw_audio_settings();
    void build_panel();
    // Selects the medium's file in the drop-down of its kind.
    void select_media_in_lists();

    float current_scale() const { return placement[0]; }
    float current_x() const { return placement[1]; }
    float current_y() const { return placement[2]; }

    // --- fields
    double one_frame_in_ms = 0;
    double progress_as_ms = 0;
    double position_as_ms = 0;
    double begin_as_ms = 0;
    double end_as_ms = 0;
    double last_speed_factor = 1.0;
    // Current scale, x, y; then the target scale, x, y.
    float placement[6] = {1, 0, 0, 1, 0, 0};
    // At a press: the mouse x, y (pixels), the current x, y, the grab point
    // as fractions of the clip's window rectangle, the current scale.
    float drag_anchor[7] = {50, 50, 1, 1, 0.2f, 0.2f, 1};
    kro_openpanelchoice panel_choice;
    kro_addbutton add_button;
    kro_deletebutton delete_button;
    kro_minimizebutton minimize_button;
    kro_playbutton reset_button;
    kro_slider keyin_slider;
    kro_slider keyout_slider;
    kro_slider speed_slider;
    kro_slider position_slider;
    kro_slider seek_slider;
    kro_slider mode_slider;
    kro_spinctrl speed_spin;
    kro_textbutton info_text;
    std::vector<std::string> effect_chain;
    t_playclock play_clock;
    int last_step_ms = 0;
    float current_frame = 0;
    float remembered_mode_value = 0.2f;
    std::string remembered_mode_name;
    unsigned rendered_texture = 0;
    int last_rendered_frame = -1;
    int start_ms = 0;
    int asio_index_channel = 0;
    double clip_audio_fade = 1.0;
    kro_choice cascading_fade;
    int rendered_frames = 0;

    // Uniform integers from 0 to 2147483647 for "jitter" and "random".
    std::function<int()> random_source;

    // The menu panel, built on first use.
    struct t_media_list {
        kro_textbutton label;
        kro_choice2 list;
    };
    struct t_panel {
        t_panel();
        ~t_panel();
        std::unique_ptr<kro_panel> frame;
        kro_textbutton media_tab;
        kro_textbutton effects_tab;
        kro_textbutton open_button;
        t_media_list lists[5];  // video, live, Flash, pictures, text
        kro_textbutton reload_button;
        kro_choice2 effect_slots[4];
        kro_textbutton index_buttons[4];
        wxArrayString effect_names;  // the registry's selectable names the slots list
        kro_intcontrol channel_control;  // asio_index_channel + 1
        kro_slider volume_slider;        // clip_audio_fade, 0 to 2
    };
    std::unique_ptr<t_panel> panel;
    static constexpr int effect_slot_count = 4;
    // An empty slot of the effect chain.
    static constexpr const char *no_effect_name = "0-No-Effect";
    int panel_tab = code_media_tab;
    int selected_effect_slot = 0;
    // The medium's information lines, made on the first drawing after the
    // medium changed.
    std::vector<std::unique_ptr<kro_textbutton>> media_info_lines;

    // Opens the named medium without holding up the frame loop (the
    // registry's background open) and hands it to ready on the GUI thread,
    // at once when it is registered already; not at all when the open fails
    // (the registry reports it) or when the clip was given another medium
    // meanwhile. A "media" element read while the medium was opening is
    // applied to it right after ready.
    void open_media_for_clip(const std::string &name, std::function<void(kro_cached_media *medium)> ready);
    std::shared_ptr<TiXmlElement> pending_media_element;  // shared: the type stays incomplete here
    // A peer's open request answered once the medium is open: its address
    // and message id.
    std::optional<std::pair<std::string, wxString>> reply_when_opened;

private:
    // Draws the picture through the chain; false when the kept still
    // picture was this frame's already and nothing was drawn.
    bool render_chain();
    // What the chain's result depends on while the medium shows a still
    // picture and every step's result changes only with its inputs; empty
    // otherwise.
    std::vector<double> still_chain_key(const std::string &shader, int width, int height);
    void release_still_picture();
    // The kept texture of the still picture, what it was drawn from, and
    // how often it was drawn.
    unsigned still_texture = 0;
    int still_width = 0, still_height = 0;
    std::vector<double> still_key;
    bool still_valid = false;
    bool still_shown = false;
    long still_draws = 0;
    // The least minification layers reported in a frame, for this frame and
    // the one before; 0 for none reported.
    struct t_drawn_scale {
        int frame = -1;
        float x = 0, y = 0;
    };
    t_drawn_scale drawn_now, drawn_before;
    kro_previewcopy preview_copy;
    // This and the last frame's least minification; false without a layer.
    bool drawn_scale(float &x, float &y) const;
    // The picture as planes (see shown_planes); false where the medium has
    // none this frame. take as for kro_cached_media::upload_planes.
    bool take_planes(kro_plane_textures &planes, bool take);
    // rendered_texture made from the planes: the small picture, or the
    // medium's size (for effects to follow).
    void convert_planes(const kro_plane_textures &planes, int width, int height, bool small);
    void release_plane_pictures();
    std::unique_ptr<kro_planeconverter> plane_converter;
    unsigned plane_picture = 0;
    int plane_picture_width = 0, plane_picture_height = 0;
    long plane_picture_turn = -1;
    bool shown_as_it_is = false;
    friend class t_playclock;

    double played_length_ms();

    // What the media threads read, published by the GUI thread.
    struct t_sync_snapshot {
        bool playable = false;  // a medium with frames and a frame time
        int kind = 0;
        double frames = 0;
        double ms_per_frame = 0;
        double key_in = 0, key_out = 1, position = 0;
        double factor = 1;
        double last_speed_factor = 1;
        bool oneshot = false;
        bool seek_expanded = false;
        float current_frame = 0;
        bool restart_pending = false;  // taken out by exactly one sync_position
        int channel = 0;
        double volume = 1;
    };

    void paint_panel();
    void paint_media_tab();
    void paint_effects_tab();
    void update_info_text();
    // The outline colour: red on the active layer, else light grey.
    void set_outline_colour();
    // The chain from the effect-slot choices: slot 0's name, then every
    // further slot not holding "0-No-Effect".
    void rebuild_chain_from_slots();
    // Elapsed milliseconds of the show clock since start_ms, never below 0;
    // when no frame is ready, last_step_ms catches up first so that no time
    // passes.
    int elapsed_ms();
    // No time passes while the medium has no frame ready; a medium whose
    // pictures lag the clock lets it move to one past its newest at most.
    void hold_time_without_frame();
    void publish_snapshot();
    void raise_restart();
    void clear_restart();
    bool playable() const;

    kro_cached_media *media = nullptr;
    // Counts the clip's media changes; the number of the open still running
    // (0 for none), so that only the latest one is taken.
    unsigned media_changes = 0;
    unsigned opening_request = 0;
    // Keyed by the layer's address at insertion.
    std::map<const kro_layer *, kro_wptr<kro_layer>> using_layers;

    std::mutex snapshot_lock;
    t_sync_snapshot snapshot;
};
