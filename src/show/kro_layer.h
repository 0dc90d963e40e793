#pragma once
// A layer: one slot of a track showing one clip, with everything that decides
// how the clip's picture enters the track: opacity, zoom and aspect, rotation
// and shift, blend mode, how the picture is fitted to the output (scale mode
// and four pixel position fields), whether it repeats outside its edges, and
// whether its transform is chained to the other chained layers of its track.
// Every preload clip also embeds one layer holding the settings its copies
// start with; a layer playing such a copy writes its settings back into it.
//
// All layer arithmetic uses the sliders' effective values (their get_value).
// GUI thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "media/kro_previewable.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_pivot.h"
#include "widgets/kro_slider_ext.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_undoable.h"

namespace osc {
class ReceivedMessageArgument;
}
class kro_clip;
class kro_preloadclip;
class kro_track;

// The undo snapshot: effective TranslationX, TranslationY and Scale.
struct layerstate {
    float translation_x = 0.5f;
    float translation_y = 0.5f;
    float scale = 0.2f;
};

// Where the layer panel's parts go, in the units of the frame it is painted
// in: the size of one control unit (a control row is 1.25 of them), how many
// control units a row spans, and the size of one unit of the 4 x 3 picture
// box. A preload clip's panel and a panel without a layer manager take the
// panel's own proportions (control = picture / 4, rows 16 across).
struct t_layer_panel_layout {
    float control = 0.25f;
    float row_width = 16.0f;
    float picture = 1.0f;
    // Whether the controls take the row width (the layer manager's panel) or
    // keep the widths they were made with.
    bool fit_rows = false;

    // Top to bottom: the drop-downs, the position fields, the picture, Reset
    // and Mode, six sliders.
    float row() const { return 1.25f * control; }
    float gap() const { return 0.25f * control; }
    float height() const { return 9 * row() + gap() + 3 * picture; }
};

// What the layer asks of the devices above it; unset, nothing is sent.
struct kro_layer_device_hooks {
    // Sends a value to every motor fader mapped to the widget path.
    std::function<void(const wxString &path, float value)> send_motorfader;
    // The version the preload bank last read from a preload file; 0 unset.
    std::function<int()> preload_file_version;
};
extern kro_layer_device_hooks layer_device_hooks;

class kro_layer : public kro_widget, public kro_previewable, public kro_undoable<layerstate> {
public:
    // Command codes of the controls.
    enum {
        code_reset = 0,
        code_right_handle = 1,
        code_left_handle = 2,
        code_mode = 3,
        code_opacity = 4,
        code_translation_x = 5,
        code_translation_y = 6,
        code_scale = 7,
        code_scale_ratio = 8,
        code_chain = 9,
        code_delete = 10,
        code_remove_now = 11,
        code_rotation = 12,
    };
    // Scale modes below the screen regions.
    enum { scale_fill = 0, scale_aspect = 1, scale_one_to_one = 2, scale_pixelwise = 3, scale_first_region = 4 };

    kro_layer();
    ~kro_layer() override;

    int get_type_code() override { return 6; }
    void paint() override;
    void command(float code, float value, float value2, float origin) override;
    void handle_mouse(t_widget_mouse_event &event) override;
    // No argument sets 0; numbers as for any widget; "preview" and "load".
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest) override;
    void on_press() override;
    void on_release() override;
    // The clip's "Clip" element, then "Layer"; nothing without a clip.
    void save_xml(TiXmlNode *parent_node) override;
    // Finds its clip by "clipid" among the clips of the same load context.
    void load_xml(TiXmlElement *element, intptr_t context) override;
    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }
    layerstate capture() override;
    void restore(layerstate state) override;
    void update_preview() override;

    // --- derived values
    float opacity() { return opacity_slider.get_value(); }
    int blend_mode() const { return mode_choice.get_selection(); }
    float scale_factor();
    float scale_ratio();
    float rotation_degrees();
    float translation_x();
    float translation_y();
    // Two empty pointers compare equal.
    bool shows_clip(const kro_wptr<kro_clip> &other) const;

    // --- settings
    void copy_settings_from(kro_layer &other);
    void write_back_to_preload();
    // The four position controls sized by the clip's medium and the render size.
    void fit_position_controls();
    void collect_values(const std::string &prefix, std::map<std::string, float> &values);
    // Both handles from Scale and the translations, then the write-back.
    void place_handles();
    void raise_clip();

    // --- owners
    void set_track(const kro_wptr<kro_track> &owner);
    void set_clip(const kro_wptr<kro_clip> &shown);
    void set_origin_preload(const kro_wptr<kro_preloadclip> &preload);
    // -33: "layer_default_fadein" of "/windows/misc/"; 100 ms or less does nothing.
    void fade_in(int duration_ms);
    void reset();
    void send_motorfader_feedback();
    // Makes the layer a preload clip embeds, showing that clip; owned by it.
    static std::unique_ptr<kro_widget> embed_in(kro_preloadclip &preload);

    // --- drawing
    // Binds the clip's output texture on the current unit, sets its wrap
    // modes and loads the layer's texture matrix; false, touching nothing,
    // without clip, medium or output texture. Ends in modelview mode.
    // Without bind_picture only the matrix is loaded, output texture or not.
    // picture: the texture bound in place of the clip's output texture.
    bool apply_texture_transform(bool bind_picture = true, unsigned picture = 0);
    // Tells the clip how much the track's composition minifies its picture,
    // then renders the clip's current frame through its effect chain.
    void render_clip();
    // The panel's layout: the layer manager's for a layer of a track, the
    // panel's own proportions at the live editor's scale for a preload clip.
    t_layer_panel_layout panel_layout();
    void paint_chain_toggle();

    // --- class-wide lists, filled by the first layer
    static wxArrayString blend_mode_names;
    static wxArrayString scale_mode_names;
    static wxArrayString repeat_mode_names;
    static const char *const position_labels[4];

    // --- members, in declaration order
    kro_slider_ext scale_slider;
    kro_slider_ext scale_ratio_slider;
    kro_slider_ext opacity_slider;
    kro_slider_ext rotation_slider;
    kro_slider_ext translation_x_slider;
    kro_slider_ext translation_y_slider;
    // Opacity, TranslationX, TranslationY, Scale, ScaleXY, Rotation.
    std::vector<kro_slider_ext *> sliders;
    kro_textbutton reset_button;
    kro_choice2 mode_choice;
    kro_choice2 scale_mode_choice;
    kro_choice2 repeat_mode_choice;
    kro_choice chain_toggle;
    kro_deletebutton delete_button;
    kro_intcontrol px_control;
    kro_intcontrol py_control;
    kro_intcontrol sx_control;
    kro_intcontrol sy_control;
    // PX, PY, SX, SY.
    std::vector<kro_intcontrol *> position_controls;
    // The scale handles at the picture's right and left edge: their position
    // (transX, transY) is in layer units; a drag sends code 1 or 2. Each moves
    // alone, never with the keystone editor's selection.
    kro_pivot right_handle{true};
    kro_pivot left_handle{true};
    float press_x = 0, press_y = 0;
    float press_translation_x = 0, press_translation_y = 0;
    bool shows_preload_clip = false;
    kro_wptr<kro_clip> clip;
    kro_wptr<kro_preloadclip> origin_preload;
    kro_wptr<kro_track> track;
    int32_t painted_mode = 0;
    int32_t position_in_stack = 0;
    // The row width the controls were last laid out for in the layer manager.
    float fitted_row_width = -1;

private:
    // The scale mode in use: regions resolve into "pixelwise" (their four
    // numbers written into the position controls) or "1:1".
    int resolve_scale_mode(int mode);
    void invalidate_track();
    // Queues the layer for deletion on its own track.
    void remove_from_track();
    // "load": detaches the clip, then attaches the medium named by a string.
    void load_from_osc(const osc::ReceivedMessageArgument *what);
};

// Parses a screen region "x,y,w,h/label": the four integers before the first
// "/"; false unless there are exactly four, each a whole base-10 number that
// fits an int.
// A saved widget id: an optional sign and decimal digits (zero-padded as
// written) that fit an int; false for anything else, an empty text included.
bool parse_saved_id(const char *text, int &out);

bool parse_layer_region(const wxString &text, int out[4]);

// A slider path as the motor faders are mapped: every one-digit track or
// layer segment becomes "active" ("/kro/track/1/layer/2/Scale" names the
// active layer of the active track; "/kro/track/12/" stays).
wxString motorfader_path(wxString path);
