#pragma once
// The output stage: one widget that mixes every track into the output
// picture of each frame, applies the final transforms (opacity, scale, scale
// ratio, rotation, translation) and the final effect, keeps the frame
// history, measures the luminance on request, hands the picture to the
// keystone pass and renders the virtual output and pending screenshots. Its
// panel in the main window shows a preview of the output with a zoom/pan
// control, the two clocks, the transforms and final-effect panels and one
// audio level slider per output channel.
//
// One instance, published through global_render and painted from the
// overlay list; GUI thread only, main GL context current while it paints.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "core/kro_rect.h"
#include "effects/kro_zoompanctrl.h"
#include "media/kro_previewable.h"
#include "media/kro_previewcopy.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_slider.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_widget.h"

class FramebufferObject;
class kro_glslproxy;

// What the stage needs to know of one track for the mix.
struct kro_render_track {
    unsigned texture = 0;  // the track's composed picture of this frame
    float state = 0;       // effective value of its "Fader"
    int wipe_mode = 0;     // index into the wipe-mode names
    // The texture holds the same picture as at the last frame, and will as
    // long as it keeps its name and picture number.
    bool still = false;
    long picture = 0;  // changes whenever a still texture is drawn anew
};

// What the output stage asks of the show model and the shell above it;
// unset, the stage has no tracks, copies its picture for the keystone pass
// and records after the keystone.
struct kro_render_hooks {
    // Renders every layer's clip of every track, then composes each track.
    std::function<void()> render_tracks;
    std::function<unsigned()> track_count;
    // False when the track manager promises a track it does not have.
    std::function<bool(unsigned index, kro_render_track &out)> track;
    // The wipe-mode library text and the wipe-mode names, in choice order.
    std::function<void(std::string &library, std::vector<std::string> &names)> wipe_modes;
    // The keystone pass: the texture bound on the current unit is its input,
    // the target texture its output.
    std::function<void(unsigned target)> keystone_output_pass;
    // True when that pass would give its input back pixel for pixel; unset
    // means it may change the picture.
    std::function<bool()> keystone_leaves_picture_unchanged;
    // The main menu's "Record before keystone".
    std::function<bool()> record_before_keystone;
};
extern kro_render_hooks render_hooks;

// Copies the texture bound on the current unit into target (width x height)
// through the framebuffer, with whatever projection and viewport are set.
void render_copy_bound_texture(FramebufferObject &fbo, unsigned target);

class kro_render : public kro_widget, public kro_previewable {
public:
    enum {
        code_keystone_view = 0,
        code_reset = 2,
        code_opacity = 3,
        code_translation_x = 4,
        code_translation_y = 5,
        code_scale = 6,
        code_scale_ratio = 7,
        code_effect = 8,
        code_rotation = 9,
    };
    // Frames the history may hold: one second at 25 frames, about 200 MiB
    // at 1920 x 1080.
    static constexpr int history_limit = 25;

    kro_render();
    ~kro_render() override;

    int get_type_code() override { return 7; }
    // The frame pipeline, once per frame from the overlay list: the panel,
    // render_output, the preview.
    void paint() override;
    void command(float code, float value, float value2, float origin) override;
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest) override;
    // "RenderOutput": the six sliders, "FinalFX" and the stage's own element.
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *element, intptr_t context) override;
    // The stage's value is the output opacity.
    void set_value(float v) override;
    void update_preview() override;

    // --- what other parts call
    unsigned output_texture(bool before_keystone) const { return before_keystone ? final_tex : keystone_tex; }
    void bind_output_texture(bool before_keystone = false);
    // While the output picture is the kept mix of still tracks: true, with a
    // number that changes whenever that mix is drawn anew. False while the
    // picture may change from frame to frame.
    bool output_picture_version(uint64_t &version) const;
    // The virtual output picture for a reader (the video bridge); reading it
    // keeps it drawn for the next frames. 0 before the first one is drawn.
    unsigned read_virtual_output();
    // The shell's call at the start of each frame's drawing: clips and tracks
    // of this frame, so that the widgets show them too. Runs once per frame.
    void render_frame();
    // This frame's output: clips and tracks, the mix with the final
    // transforms, the luminance, the final effect, the history, the keystone
    // pass and the virtual output with a pending screenshot. Returns the
    // texture the preview shows.
    unsigned render_output();
    // The mix program is rebuilt before the next mix.
    void rebuild_mix_program() { mix_dirty = true; }
    // The output offset frames back (offset below 0; the history then keeps
    // at least 1 - offset frames, at most history_limit), or this frame's.
    unsigned history_texture(int offset);
    // The stage's history texture, or current while there is no stage or no
    // output yet.
    static unsigned history_texture(int offset, unsigned current);
    // Moving mean of the measured luminance; requests the next measurement.
    float next_luminance();
    // The stage's moving mean, 0 without a stage.
    static double output_luminance();
    t_rgba last_luminance_color();
    // Stores the name (empty: the automatic name) for the next virtual
    // output pass. False, reported, for a name that reduces to nothing or
    // holds a control character; the pending request stays as it was.
    bool request_screenshot(const std::string &name);
    // Where a screenshot of the name lands: folder (empty: the working
    // folder) and the name reduced to a plain file name, or the automatic
    // name of the frame. False with the reason for a refused name.
    static bool screenshot_path(const std::string &folder, const std::string &name, long frame, std::string &path,
                                std::string &error);

    // --- transform parameters from the sliders' effective values
    float opacity() { return opacity_slider.get_value(); }
    float scale_factor() { return scale_slider.get_value() * 5.0f; }
    float rotation_degrees() { return rotation_slider.get_value() * 360.0f; }
    float translation_x() { return translation_x_slider.get_value() * 2.0f - 1.0f; }
    float translation_y() { return translation_y_slider.get_value() * 2.0f - 1.0f; }
    float scale_ratio() { return scale_ratio_slider.get_value(); }
    void reset_transforms();

    // --- final effect controls (m counts from 0)
    kro_wptr<kro_widget> final_effect_param_control(int m);
    kro_wptr<kro_widget> final_effect_color_control(int m);

    // The final-effect list anew from the registry (after a scan), keeping
    // the chosen effect by name.
    void refresh_effect_list();

    // --- the mix program texts
    static std::string mix_vertex_text();
    // modes: the wipe-mode name of each track, in track order.
    static std::string mix_fragment_text(const std::string &library, const std::vector<std::string> &modes);
    void compile();

    // --- audio sliders: rebuilt with value 1.0 when the count changes
    void set_audio_slider_count(size_t n);
    // Paints one slider per level (from the current origin) and hands the
    // gains to the audio manager when one exists.
    std::vector<float> paint_audio_sliders(const std::vector<float> &levels, double unit);

    // --- state of the pipeline
    std::string mix_library;
    std::vector<std::string> wipe_mode_names;
    std::deque<float> luminance_history;
    t_rgba luminance_color{1, 1, 1, 1};
    bool luminance_requested = true;
    bool mix_dirty = true;
    bool screenshot_requested = false;
    std::string screenshot_name;
    std::string screenshot_folder;  // ends with a separator, or empty
    unsigned final_tex = 0;
    unsigned luminance_tex = 0;
    unsigned virtual_output_tex = 0;
    unsigned keystone_tex = 0;
    std::unique_ptr<FramebufferObject> fbo;  // made at the first paint
    std::deque<unsigned> history;            // oldest first
    int history_depth = 0;
    bool history_clamp_reported = false;
    std::string final_effect_name = "0-No-Effect";

    // --- controls
    wxArrayString effect_names;
    kro_choice2 effect_list;
    kro_slider_ext scale_slider, scale_ratio_slider, opacity_slider, rotation_slider, translation_x_slider,
        translation_y_slider;
    std::vector<kro_slider_ext *> transform_sliders;
    kro_textbutton reset_button;
    kro_textbutton wall_clock_label;
    kro_textbutton header_label;
    kro_textbutton show_clock_label;
    kro_panel effects_panel;
    kro_panel transforms_panel;
    kro_zoompanctrl zoom_pan;
    kro_openpanelchoice effects_opener;
    kro_openpanelchoice transforms_opener;
    kro_choice preview_finalfx_toggle;
    kro_textbutton preview_finalfx_label;
    kro_toggleabletextbutton keystone_view_toggle;
    std::vector<std::unique_ptr<kro_audioslider>> audio_sliders;

private:
    void render_inputs();
    void bind_mix_inputs(unsigned tracks);
    unsigned next_output_texture(int w, int h);
    void measure_luminance();
    void store_effect_output(int w, int h);
    void paint_controls();
    void paint_preview(unsigned texture);
    void render_virtual_output();
    void take_screenshot(unsigned source);
    // The picture recordings and screenshots take: before or after keystone.
    unsigned recorded_texture();
    // Whether the transformed mix quad covers the whole output picture.
    bool mix_covers_target();
    // The mix into final_tex, through the stage's framebuffer.
    void draw_mix(unsigned tracks, int W, int H);
    // What the mix of this frame depends on while every track's picture is
    // still; empty when one is not (or the history keeps frames).
    std::vector<double> still_mix_key(unsigned tracks, int W, int H);
    // The stage's own texture for a still mix, at w x h.
    void acquire_still_output(int w, int h);
    unsigned still_output_tex = 0;
    int still_output_width = 0, still_output_height = 0;
    bool still_output_valid = false;
    long still_output_draws = 0;  // pictures drawn into still_output_tex
    kro_previewcopy preview_copy;   // the panel's preview of a changing output
    std::vector<double> still_output_key;
    // Whether the keystone pass would give the final picture back unchanged.
    bool keystone_leaves_picture_unchanged();

    // The frame of the last read of the virtual output; it is drawn while
    // that lies at most so many frames back.
    long long virtual_output_asked = -1000;
    static constexpr int virtual_output_linger = 25;

    std::unique_ptr<kro_glslproxy> mix_program;  // made by the first compile
    unsigned compiled_tracks = 0;
    int inputs_frame = -1;  // frame whose inputs are rendered
};

extern kro_render *global_render;
