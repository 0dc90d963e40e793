/*
 * Places one clip's picture on a track: slider, list and pixel-position values become a GL texture
 * matrix, and the picture is painted with its controls around it. Input from mouse, child widgets,
 * OSC and saved XML changes those values; place_handles then derives the scale handles from them
 * and copies the settings back to the preload the layer came from. paint, render_clip and
 * update_preview go through apply_texture_transform, so screen, effects and preview agree on the
 * placement. The clip pointer and the layer's registration with that clip have to change together.
 * The name lists are shared by all layers and filled when the first one is constructed.
 */
#include "show/kro_layer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <GL/glew.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>
#include <wx/intl.h>
#include <wx/regex.h>
#include <wx/tokenzr.h>

#include "clips/kro_clip.h"
#include "clips/kro_preloadclip.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_peeraccess.h"
#include "core/kro_rect.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "show/kro_editor.h"
#include "show/kro_layermanager.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"

// Both hooks used here, send_motorfader and preload_file_version, are tested before they are
// called, so they may stay unset.
kro_layer_device_hooks layer_device_hooks;

wxArrayString kro_layer::blend_mode_names;
// Layers save their scale mode as an index into this list, so reordering the names, or the
// configured regions behind them, changes what a stored number selects.
wxArrayString kro_layer::scale_mode_names;
wxArrayString kro_layer::repeat_mode_names;
// Same order as position_controls and as the four numbers of a region text: offset x, offset y,
// width, height.
const char *const kro_layer::position_labels[4] = {"PX", "PY", "SX", "SY"};

namespace {

const char *const misc = "/windows/misc/";
// One region per line, as four numbers, a slash and a display name. Choosing "1024,0,1024,768/XGA
// 2" sets PX 1024, PY 0, SX 1024 and SY 768.
const char *const default_regions = "0,0,1024,768/XGA 1\n1024,0,1024,768/XGA 2\n2048,0,1024,768/XGA 3";

// The lists are filled by appending, so a second full pass would double the scale and repeat
// names.
bool lists_filled = false;

// Fills the shared lists on the first call and returns early later. The constructor has to call it
// before it hands the lists to the choices, because the number of visible rows is taken from the
// list lengths.
void fill_class_lists()
{
    // A layer made before the track manager (a preload's stored layer in a
    // test without tracks) leaves the blend modes to the first one after it.
    if (lists_filled) {
        if (kro_layer::blend_mode_names.IsEmpty() && global_trackmanager)
            kro_layer::blend_mode_names = global_trackmanager->layer_mode_names;
        return;
    }
    lists_filled = true;
    if (global_trackmanager)
        kro_layer::blend_mode_names = global_trackmanager->layer_mode_names;
    // The order has to match the scale_ constants: resolve_scale_mode returns an index below
    // scale_first_region unchanged as the mode, and reads higher ones as region texts. The
    // configured regions therefore follow these four.
    for (const char *name : {"fill", "aspect", "1:1", "pixelwise"})
        kro_layer::scale_mode_names.Add(wxGetTranslation(name));
    singleton_ref<kro_config> cfg;
    const wxString regions = wxString::FromUTF8(cfg->get_string(misc, "layer_default_layerpos", default_regions));
    wxStringTokenizer lines(regions, "\n", wxTOKEN_STRTOK);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!line.empty())
            kro_layer::scale_mode_names.Add(line);
    }
    // The index is the case number in the wrap-mode switch of apply_texture_transform, so the
    // order is fixed: none, x, y, both.
    for (const char *name : {"No rep", "X  rep", "Y  rep", "XY rep"})
        kro_layer::repeat_mode_names.Add(wxGetTranslation(name));
}

int clamp_to_control(const kro_intcontrol &control, int v)
{
    // Values from files, other layers or region texts can lie outside this control's range. With a
    // range of -1920 to 1920, 3000 becomes 1920.
    return std::min(std::max(v, control.minimum), control.maximum);
}

// A whole base-10 integer (leading white space allowed) that fits an int.
bool parse_int(const wxString &piece, int &out)
{
    const std::string text = piece.ToStdString();
    if (text.empty())
        return false;
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // Where long has 32 bits an overflow shows only as ERANGE; where it has 64 bits the INT_MIN
    // and INT_MAX tests catch it. The end test refuses trailing characters, so " 12" passes while
    // "12 " and "12px" do not.
    if (end == begin || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = int(v);
    return true;
}

}  // namespace

// Reads the numbers before the first slash and succeeds with exactly four. Pieces that are not
// integers are skipped, not counted: "0,x,0,1024,768/A" still yields 0, 0, 1024, 768, while
// "0,0,1024" fails.
bool parse_layer_region(const wxString &text, int out[4])
{
    wxString numbers = text.BeforeFirst('/');
    // parse_int refuses trailing blanks, so without the trim "0,0,1024,768 /XGA 1" would lose its
    // last number and fail.
    numbers.Trim(true);
    int found[4];
    int count = 0;
    wxStringTokenizer pieces(numbers, ",", wxTOKEN_RET_EMPTY_ALL);
    while (pieces.HasMoreTokens()) {
        int v;
        if (!parse_int(pieces.GetNextToken(), v))
            continue;
        // A fifth number makes the text invalid; it would also write past the end of found.
        if (count == 4)
            return false;
        found[count++] = v;
    }
    if (count != 4)
        return false;
    // Copied only after the count is right, so a failed parse leaves the caller's array untouched.
    std::copy(found, found + 4, out);
    return true;
}

// Wires the child widgets to command() through their codes and sets their first values. The order
// matters: the name lists are filled before the choices use them, and reset() runs near the end
// because it writes to sliders, choices and position controls that must be set up by then.
kro_layer::kro_layer()
{
    position_in_stack = 0;
    // paint() counts on this 4 x 3 box with literal numbers when it places the delete button and
    // the rows below the picture, so a change here has to be made there too.
    bbox = {0, 0, 4, 3};
    shows_preload_clip = false;
    set_tooltip(wxGetTranslation("layer - to remove, drag to deletion area"));

    kro_wptr<kro_widget> self(this);
    const kro_wptr<kro_layer> self_layer(this);
    struct slider_setup {
        kro_slider_ext *slider;
        const char *label;
        int code;
        double lo, hi;
    };
    // The ranges are the units shown for the slider's own 0 to 1 value. Scale 0.2 of 0 to 500 is
    // 100, which scale_factor() turns into a factor of 1.
    const slider_setup setups[] = {
        {&opacity_slider, "Opacity", code_opacity, 0, 1},
        {&scale_slider, "Scale", code_scale, 0, 500},
        {&scale_ratio_slider, "ScaleXY", code_scale_ratio, 0, 1},
        {&translation_x_slider, "TranslationX", code_translation_x, -1, 1},
        {&translation_y_slider, "TranslationY", code_translation_y, -1, 1},
        {&rotation_slider, "Rotation", code_rotation, 0, 360},
    };
    for (const slider_setup &s : setups) {
        add_child(s.label, s.slider);
        s.slider->set_command_target(self, s.code);
        s.slider->layer = self_layer;
        s.slider->set_range(s.lo, s.hi);
    }

    fill_class_lists();

    // This order is the order of the rows in paint(), from top to bottom, and of the motor fader
    // messages.
    sliders = {&opacity_slider, &translation_x_slider, &translation_y_slider,
               &scale_slider,   &scale_ratio_slider,   &rotation_slider};
    for (kro_slider_ext *slider : sliders) {
        slider->set_x2(16.0f);
        slider->set_caption(slider->get_tooltip());
    }

    reset_button.set_x2(6.0f);
    reset_button.set_text(wxGetTranslation("Reset"));

    mode_choice.set_items(&blend_mode_names);
    // Every blend mode shows at once, above the list: the sliders below it
    // stay in sight while the list is open.
    mode_choice.set_visible_rows(unsigned(std::max<size_t>(4, blend_mode_names.GetCount())));
    mode_choice.opens_upward = true;
    mode_choice.set_x2(9.5f);
    mode_choice.set_command_target(self, code_mode);
    // paint() compares the selection with this to notice a changed blend mode. reset() below may
    // already choose another one, and the first paint with a clip then reports it to the track.
    painted_mode = mode_choice.get_selection();
    add_child("Mode", &mode_choice);

    repeat_mode_choice.set_x2(6.0f);
    repeat_mode_choice.set_items(&repeat_mode_names);
    repeat_mode_choice.set_visible_rows(4);
    add_child("RepeatMode", &repeat_mode_choice);

    scale_mode_choice.set_x2(5.0f);
    scale_mode_choice.set_items(&scale_mode_names);
    scale_mode_choice.set_visible_rows(unsigned(scale_mode_names.GetCount()));
    add_child("ScaleMode", &scale_mode_choice);

    add_child("Chain", &chain_toggle);
    add_child("Reset", &reset_button);
    reset_button.set_command_target(self, code_reset);
    chain_toggle.set_command_target(self, code_chain);

    delete_button.set_bbox(0, 0, 0.25f, 0.25f);
    delete_button.set_command_target(self, code_delete);

    // The right handle's box reaches left from its position and the left handle's box reaches
    // right, so both lie inside the edges they mark.
    right_handle.set_bbox(-0.125f, -0.125f, 0, 0);
    right_handle.set_command_target(self, code_right_handle);
    left_handle.set_bbox(0, -0.125f, 0.125f, 0);
    left_handle.set_command_target(self, code_left_handle);

    // Loops over this list pair it by index with position_labels, with parsed regions and with the
    // attribute names in load_xml, so the four orders must stay alike.
    position_controls = {&px_control, &py_control, &sx_control, &sy_control};
    for (size_t i = 0; i < position_controls.size(); ++i) {
        kro_intcontrol *control = position_controls[i];
        control->set_x2(5.25f);
        control->set_caption(position_labels[i]);
        control->refresh();
        control->show_buttons = false;
        add_child(position_labels[i], control);
    }

    reset();
    fit_position_controls();
}

// The write-back has to come before the pointers are reset, since it reads both the clip and the
// origin preload. Exceptions are caught here because one that leaves a destructor ends the
// program; the "Null pointer" texts thrown in this code are of type const char *.
kro_layer::~kro_layer()
{
    try {
        const kro_wptr<kro_layer> self(this);
        if (kro_clip *shown = clip.get_or_null())
            shown->set_layer_user(self, false);
        write_back_to_preload();
        if (kro_track *owner = track.get_or_null())
            owner->set_transform_set_member(self, false);
    } catch (const char *text) {
        log_message("kro_layer::~kro_layer: %s", text);
    } catch (...) {
        log_message("kro_layer::~kro_layer: unknown exception");
    }
    track.reset();
    origin_preload.reset();
    clip.reset();
}

// --- derived values

float kro_layer::scale_factor()
{
    // Slider 0.2 is factor 1 and slider 1 is factor 5. The tiny lower limit keeps the 1 / s in the
    // texture matrix finite when the slider stands at 0.
    return float(std::max(5.0 * double(scale_slider.get_value()), 0.0000001));
}

// Used as 2 * r for the width and 1 / (2 * r) for the height, so 0.5 is neutral. At 0.25 the
// picture is half as wide and twice as high. The lower limit prevents a division by zero.
float kro_layer::scale_ratio()
{
    return std::max(scale_ratio_slider.get_value(), 0.0000001f);
}

// Maps 0 to 1 onto -180 to 180 degrees: 0.5 is upright and 0.75 is 90 degrees.
float kro_layer::rotation_degrees()
{
    return 360.0f * rotation_slider.get_value() - 180.0f;
}

// The result is added to the texture coordinates, so a positive value moves the picture to the
// left. Slider 0.75 gives 0.5, which is half the layer's width.
float kro_layer::translation_x()
{
    return 2.0f * translation_x_slider.get_value() - 1.0f;
}

float kro_layer::translation_y()
{
    return 2.0f * translation_y_slider.get_value() - 1.0f;
}

// Two empty pointers compare equal, so a layer without a clip answers true for an empty argument.
bool kro_layer::shows_clip(const kro_wptr<kro_clip> &other) const
{
    return clip.get_or_null() == other.get_or_null();
}

// An undo step holds position and scale only. Opacity, rotation, ratio and the pixel position are
// not part of it.
layerstate kro_layer::capture()
{
    return {translation_x_slider.get_value(), translation_y_slider.get_value(), scale_slider.get_value()};
}

// Going through place_handles also carries the restored values back to the origin preload, so an
// undo reaches it as well.
void kro_layer::restore(layerstate state)
{
    scale_slider.set_value(state.scale);
    translation_x_slider.set_value(state.translation_x);
    translation_y_slider.set_value(state.translation_y);
    place_handles();
}

void kro_layer::on_press()
{
    // The starting state is recorded only while there is no history; otherwise the last recorded
    // state serves as the starting point of the new step.
    if (history().empty())
        record(kro_wptr<kro_widget>(this));
}

void kro_layer::on_release()
{
    record(kro_wptr<kro_widget>(this));
}

// --- settings

void kro_layer::place_handles()
{
    // The picture's centre lies at 0.5 minus the translation, in box widths, and half a scale
    // factor to each side are its edges. With factor 1, no translation and a 4 x 3 box, the
    // handles stand at x 0 and x 4, and y would be 3. command() inverts this formula when a handle
    // is dragged.
    const float half = 0.5f * scale_factor();
    const float c = 0.5f - translation_x();
    const float w = bbox.x2 - bbox.x1, h = bbox.y2 - bbox.y1;
    left_handle.transX = (c - half) * w;
    right_handle.transX = (c + half) * w;
    float y = (0.5f - translation_y() + half) * h;
    // Keeps the handles at least half a unit inside the box vertically, so the y of 3 above
    // becomes 2.5. The x position is not limited.
    if (y > bbox.y2 - 0.5f)
        y = bbox.y2 - 0.5f;
    else if (y < bbox.y1 + 0.5f)
        y = bbox.y1 + 0.5f;
    left_handle.transY = right_handle.transY = y;
    // Methods that change the placement call place_handles last, so the preload receives the
    // finished values. The write-back calls copy_settings_from on the embedded layer, which comes
    // through here again; embed_in gives that layer no origin, and so the chain ends there.
    write_back_to_preload();
}

// Takes over sliders, modes and pixel position, and records the result as an undo step. The clip,
// the track and the chain toggle stay this layer's own.
void kro_layer::copy_settings_from(kro_layer &other)
{
    rotation_slider.set_value(other.rotation_slider.get_value());
    translation_y_slider.set_value(other.translation_y_slider.get_value());
    translation_x_slider.set_value(other.translation_x_slider.get_value());
    opacity_slider.set_value(other.opacity_slider.get_value());
    scale_slider.set_value(other.scale_slider.get_value());
    scale_ratio_slider.set_value(other.scale_ratio_slider.get_value());
    // set_selection ignores an index the list does not have.
    mode_choice.set_selection(other.mode_choice.get_selection());
    scale_mode_choice.set_selection(other.scale_mode_choice.get_selection());
    repeat_mode_choice.set_selection(other.repeat_mode_choice.get_selection());
    // The ranges depend on each layer's own medium and may be narrower here than in the other
    // layer, hence the clamp.
    for (size_t i = 0; i < position_controls.size(); ++i)
        position_controls[i]->set_value(clamp_to_control(*position_controls[i], other.position_controls[i]->value));
    place_handles();
    record(kro_wptr<kro_widget>(this));
}

// Copies layer settings and clip settings to the origin preload, each under its own configuration
// switch. Does nothing for a layer without an origin.
void kro_layer::write_back_to_preload()
{
    kro_preloadclip *preload = origin_preload.get_or_null();
    if (!preload)
        return;
    singleton_ref<kro_config> cfg;
    if (cfg->get_bool(misc, "layer_affect_preload", true)) {
        kro_layer *stored = preload->embedded_layer.get_or_null();
        if (stored && stored != this) {
            // copy_settings_from overwrites the opacity, so it is saved first and put back.
            // Otherwise a layer faded out for deletion would leave its preload with opacity 0,
            // because the destructor writes back too.
            const float kept_opacity = stored->opacity_slider.get_value();
            stored->copy_settings_from(*this);
            if (cfg->get_bool(misc, "layer_affect_preload_no_opacity", true))
                stored->opacity_slider.set_value(kept_opacity);
        }
    }
    if (cfg->get_bool(misc, "clip_affect_preload", true)) {
        kro_clip *shown = clip.get_or_null();
        // A layer embedded in a preload shows that preload itself, and copying it onto itself is
        // avoided.
        if (shown && shown != preload)
            preload->copy_from(*shown);
    }
}

// Sets PX and PY to 0 and SX and SY to the medium's size, within ranges taken from the larger of
// render size and medium. Render width 1920 with a medium 4096 wide gives PX -4096 to 4096, SX 0
// to 16384 and SX at 4096. Without a medium the size becomes 0 x 0, which other methods read as
// never set.
void kro_layer::fit_position_controls()
{
    int mw = 0, mh = 0;
    if (kro_clip *shown = clip.get_or_null())
        if (kro_cached_media *medium = shown->get_media())
            medium->get_frame_size(mw, mh);
    const int W = std::max(render_width, mw), H = std::max(render_height, mh);
    px_control.set_range(-W, W, 1);
    py_control.set_range(-H, H, 1);
    sx_control.set_range(0, 4 * W, 1);
    sy_control.set_range(0, 4 * H, 1);
    px_control.set_value(0);
    py_control.set_value(0);
    sx_control.set_value(mw);
    sy_control.set_value(mh);
}

// Adds nothing for a layer without a clip and does not clear the map, so the caller can gather
// several layers under different prefixes.
void kro_layer::collect_values(const std::string &prefix, std::map<std::string, float> &values)
{
    if (!clip)
        return;
    values[prefix + "opacity"] = opacity_slider.get_value();
    values[prefix + "scale"] = scale_slider.get_value();
    values[prefix + "scalexy"] = scale_ratio_slider.get_value();
    values[prefix + "translationx"] = translation_x_slider.get_value();
    values[prefix + "translationy"] = translation_y_slider.get_value();
    values[prefix + "rotation"] = rotation_slider.get_value();
    values[prefix + "reset"] = reset_button.get_value();
    std::map<std::string, double> clip_values;
    // The clip puts the prefix in front of its names itself, so the keys are taken over unchanged
    // below.
    clip->parameter_values(prefix + "clip/", clip_values);
    for (const auto &entry : clip_values)
        values[entry.first] = float(entry.second);
}

void kro_layer::raise_clip()
{
    if (clip && global_editor)
        global_editor->raise_clip(clip);
}

// --- owners

void kro_layer::invalidate_track()
{
    if (global_trackmanager)
        global_trackmanager->track_changed(track);
}

// The sliders keep their own pointer to the track, which has to follow the layer's.
void kro_layer::set_track(const kro_wptr<kro_track> &owner)
{
    track = owner;
    for (kro_slider_ext *slider : sliders)
        slider->track = owner;
}

// Deregisters from the old clip before registering with the new one. When the same clip is set
// again, this order leaves the layer registered; the reverse would remove it.
void kro_layer::set_clip(const kro_wptr<kro_clip> &shown)
{
    const kro_wptr<kro_layer> self(this);
    if (kro_clip *old = clip.get_or_null())
        old->set_layer_user(self, false);
    if (kro_clip *next = shown.get_or_null())
        next->set_layer_user(self, true);
    clip = shown;
    // A layer whose pixel size was never set takes the arriving clip's, so
    // that "pixelwise" shows it at once.
    if (sx_control.get_value() == 0 && sy_control.get_value() == 0)
        fit_position_controls();
    kro_clip *now = clip.get_or_null();
    // Type code 14 marks a preload clip here; apply_texture_transform casts to kro_preloadclip on
    // the same code.
    shows_preload_clip = now && now->get_type_code() == 14;
    if (shows_preload_clip) {
        // Four position controls of width w and two lists of width 2 * w make rows of equal
        // length: for a layer 4 units wide, 16 control units each.
        const float w = get_width();
        for (kro_intcontrol *control : position_controls)
            control->set_x2(w);
        scale_mode_choice.set_x2(2 * w);
        repeat_mode_choice.set_x2(2 * w);
    }
    invalidate_track();
}

void kro_layer::set_origin_preload(const kro_wptr<kro_preloadclip> &preload)
{
    origin_preload = preload;
    send_motorfader_feedback();
}

void kro_layer::fade_in(int duration_ms)
{
    // -33 asks for the configured duration. Other values up to 100 ms, zero and negative ones
    // included, skip the fade and leave the opacity as it is.
    if (duration_ms == -33) {
        singleton_ref<kro_config> cfg;
        duration_ms = cfg->get_int(misc, "layer_default_fadein", 500);
    }
    if (duration_ms <= 100)
        return;
    // The current opacity is the fade's end value, so it has to be set before this call and read
    // before the slider goes to 0. With 0.8 and 500 ms the layer rises from 0 to 0.8.
    const float target = opacity_slider.get_value();
    opacity_slider.set_value(0);
    widget_fader_start(opacity_slider.get_fader(), show_clock_ms.load(), 0, 0, duration_ms, target, 3);
}

// Puts values and slider defaults back to neutral or configured ones, refits the pixel position to
// the medium and records an undo step. Clip and track stay.
void kro_layer::reset()
{
    singleton_ref<kro_config> cfg;
    const float opacity_default = float(cfg->get_double(misc, "layer_default_fadein_value", 1.0));
    // The middle of the slider means no rotation and no translation, just as scale 0.2 means
    // factor 1 and ratio 0.5 an unchanged shape.
    rotation_slider.set_value(0.5f);
    translation_y_slider.set_value(0.5f);
    translation_x_slider.set_value(0.5f);
    opacity_slider.set_value(opacity_default);
    scale_slider.set_value(0.2f);
    scale_ratio_slider.set_value(0.5f);
    chain_toggle.set_value(0);
    rotation_slider.set_default_value(0.5f);
    translation_y_slider.set_default_value(0.5f);
    translation_x_slider.set_default_value(0.5f);
    opacity_slider.set_default_value(opacity_default);
    scale_slider.set_default_value(0.2f);
    scale_ratio_slider.set_default_value(0.5f);
    fit_position_controls();
    scale_mode_choice.set_selection(cfg->get_int(misc, "scalemode", 0));
    repeat_mode_choice.set_selection(cfg->get_int(misc, "repeatmode", 0));
    // The first mode name is the fallback for the setting, so an empty list, as before the track
    // manager exists, must be left out.
    if (!blend_mode_names.IsEmpty()) {
        const wxString name =
            wxString::FromUTF8(cfg->get_string(misc, "layer_blitmode", blend_mode_names[0].utf8_string()));
        // The comparison respects case. A configured name that is not in the list leaves the
        // current mode selected.
        const int index = blend_mode_names.Index(name, true);
        if (index != wxNOT_FOUND)
            mode_choice.set_selection(index);
    }
    // Since this also writes back, resetting a layer that came from a preload resets the stored
    // layer too when the configuration allows it.
    place_handles();
    record(kro_wptr<kro_widget>(this));
}

void kro_layer::send_motorfader_feedback()
{
    // Happens before the tests below, so the clip returns to full size even when no motor fader
    // feedback is sent.
    if (kro_clip *shown = clip.get_or_null())
        shown->restore_full_size();
    singleton_ref<kro_config> cfg;
    if (!device_settings::send_to_motorfader.get(*cfg) || !layer_device_hooks.send_motorfader)
        return;
    singleton_ref<kro_widgetresolver> resolver;
    for (kro_slider_ext *slider : sliders)
        layer_device_hooks.send_motorfader(motorfader_path(resolver->get_path(kro_wptr<kro_widget>(slider))),
                                           slider->get_value());
}

// Replaces a path segment of one digit with "active", so the message addresses the active slot and
// not a numbered one. "/a/3/b" becomes "/a/active/b", while "/a/12/b" stays as it is.
wxString motorfader_path(wxString path)
{
    static wxRegEx one_digit_slot("\\/[0-9]\\/", wxRE_EXTENDED);
    one_digit_slot.ReplaceAll(&path, "/active/");
    return path;
}

// The preload gets only a weak pointer to its embedded layer; the returned pointer owns it, and
// the caller has to keep it alive. No track and no origin preload are set.
std::unique_ptr<kro_widget> kro_layer::embed_in(kro_preloadclip &preload)
{
    std::unique_ptr<kro_layer> layer(new kro_layer);
    preload.embedded_layer = kro_wptr<kro_layer>(layer.get());
    layer->set_clip(kro_wptr<kro_clip>(&preload));
    return std::unique_ptr<kro_widget>(layer.release());
}

// --- commands

void kro_layer::remove_from_track()
{
    // The layer a preload clip embeds has no track; the preload clip owns it.
    if (!track && shows_preload_clip)
        return;
    // Without a track nothing could take the layer over for its later deletion, so this is an
    // error and not a quiet return.
    if (!global_trackmanager || !track)
        throw "Null pointer";
    // Its own track, not the active one: a fade may end after the operator
    // switched tracks. The track queues the layer; its paint deletes it later.
    global_trackmanager->release_layer(track, kro_wptr<kro_layer>(this));
}

void kro_layer::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (!clip)
        return;
    switch (event.code) {
    case mouse_press:
        // Pointer and slider values are kept from the press, and a drag is computed from them.
        // Rounding or limits on the way therefore do not add up over many drag events.
        press_x = float(event.x);
        press_y = float(event.y);
        press_translation_x = translation_x_slider.get_value();
        press_translation_y = translation_y_slider.get_value();
        break;
    case mouse_drag: {
        // Before the first paint the layer has no size on screen.
        const float w = window_rect.x2 - window_rect.x1;
        const float h = window_rect.y2 - window_rect.y1;
        // Written as a negated comparison so that NaN sizes are turned away as well as zero and
        // negative ones.
        if (!(w > 0) || !(h > 0))
            return;
        // Translation runs over two widths for one slider length, hence the 0.5, and against the
        // picture's movement, hence the minus. Dragging 100 pixels right on a layer 400 pixels
        // wide lowers the slider by 0.125 and moves the picture right by a quarter of its box,
        // which is 100 pixels.
        translation_x_slider.set_value(press_translation_x - (float(event.x) - press_x) / w * 0.5f);
        translation_y_slider.set_value(press_translation_y - (float(event.y) - press_y) / h * 0.5f);
        place_handles();
        break;
    }
    case mouse_release: {
        kro_widget *under = widget_registry ? widget_registry->drop_target.get_or_null() : nullptr;
        // Dropped on a widget with type code 4, the layer is released at once, without the fade
        // that the delete button starts.
        if (under && under != this && under->get_type_code() == 4)
            remove_from_track();
        break;
    }
    case mouse_double_click:
        reset();
        break;
    default:
        break;
    }
}

// Numbers go to the base widget; the words "preview" and "load" are handled here, and other words
// or types return false. A message without arguments sets the value to 0 and counts as handled.
bool kro_layer::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    if (message.ArgumentCount() == 0) {
        set_value(0.0f);
        return true;
    }
    auto arg = message.ArgumentsBegin();
    if (!osc_value_argument(message, address_rest, arg))
        return false;
    if (arg->IsFloat() || arg->IsInt32())
        return kro_widget::receive_osc(message, address_rest);
    if (!arg->IsString())
        return false;
    const std::string word = arg->AsStringUnchecked();
    if (word == "preview") {
        // The clip's picture through the layer's placement; the part of the
        // medium's texture that holds picture is what goes out.
        float u = 1.0f, v = 1.0f;
        const kro_clip *shown = clip.get_or_null();
        kro_cached_media *medium = shown ? shown->get_media() : nullptr;
        if (medium && medium->texture_width > 0 && medium->texture_height > 0) {
            // A picture 1920 wide in a texture 2048 wide gives u 0.9375, which leaves the unused
            // border out.
            u = float(medium->get_width()) / float(medium->texture_width);
            v = float(medium->get_height()) / float(medium->texture_height);
        }
        send_preview(message, address_rest.utf8_string(), u, v);
        return true;
    }
    if (word != "load")
        return false;
    // The operand of "load" is the argument after the word. When there is none, a null pointer
    // goes on, and load_from_osc empties the layer.
    ++arg;
    load_from_osc(arg == message.ArgumentsEnd() ? nullptr : &*arg);
    return true;
}

void kro_layer::load_from_osc(const osc::ReceivedMessageArgument *what)
{
    // The next clip (none: the layer empties) takes the clip's place; a layer
    // whose size was never set takes the clip's.
    auto replace_clip = [](kro_layer &layer, kro_wptr<kro_clip> next_clip, kro_preloadclip *origin) {
        // The lambda captures nothing and takes the layer as an argument, so the background
        // callback below can hold a copy and use it after this method has returned.
        layer.invalidate_track();
        const kro_wptr<kro_layer> self(&layer);
        if (kro_clip *old = layer.clip.get_or_null())
            old->set_layer_user(self, false);
        layer.clip = next_clip;
        if (origin)
            layer.origin_preload = kro_wptr<kro_preloadclip>(origin);
        singleton_ref<kro_config> cfg;
        layer.repeat_mode_choice.set_selection(cfg->get_int(misc, "repeatmode", 0));
        if (kro_clip *next = layer.clip.get_or_null()) {
            next->set_layer_user(self, true);
            if (layer.sx_control.get_value() == 0 && layer.sy_control.get_value() == 0)
                layer.fit_position_controls();
        }
    };
    // A number names a place of the preload bank, from 1: the layer plays a
    // copy of the place's clip, as a trigger onto this layer does. A number
    // outside the bank, or an empty place, leaves the layer empty.
    if (what && (what->IsInt32() || what->IsFloat())) {
        const double number = what->IsInt32() ? double(what->AsInt32Unchecked()) : double(what->AsFloatUnchecked());
        // The bounds are tested on the double before the cast to an index. NaN fails both
        // comparisons and empties the layer. A fraction is cut off: 2.7 selects place 2, which is
        // index 1.
        if (global_editor && number >= 1 && number <= double(global_editor->preload_bank.places.size())) {
            kro_preloadclip &preload = global_editor->preload_bank.places[size_t(number) - 1]->clip;
            if (preload.get_media()) {
                // The layer gets its own copy, so playing or changing it does not touch the
                // place's clip directly; changes return only through write_back_to_preload.
                replace_clip(*this, global_editor->create_clip_copy(kro_wptr<kro_clip>(&preload)), &preload);
                return;
            }
        }
        replace_clip(*this, kro_wptr<kro_clip>(), nullptr);
        return;
    }
    if (!what || !what->IsString() || !global_mediacache || !global_editor) {
        replace_clip(*this, kro_wptr<kro_clip>(), nullptr);
        return;
    }
    const wxString path = wxString::FromUTF8(what->AsStringUnchecked());
    std::string why;
    // The path comes from the network, so it must pass the peer check before anything opens it. A
    // refused path is reported and the current clip stays.
    if (!kro_peer_path_allowed(path.utf8_string(), why)) {
        report_error("Layer: " + path.utf8_string() + " not loaded: " + why);
        return;
    }
    // The file opens on a worker (no dialog may stop the show); the layer
    // keeps its clip until the medium is ready, and for good when it fails.
    const kro_wptr<kro_layer> self(this);
    // The layer may be deleted while the file opens, so the callback holds a weak pointer and
    // looks the layer up again.
    global_mediacache->open_media_in_background(path.utf8_string(), [self, replace_clip](kro_cached_media *medium) {
        kro_layer *layer = self.get_or_null();
        if (layer && medium && global_editor)
            replace_clip(*layer, global_editor->create_clip_for_media(medium), nullptr);
        else if (layer)
            replace_clip(*layer, kro_wptr<kro_clip>(), nullptr);
    });
}

// --- the "Layer" element

namespace {

struct layer_slider_child {
    const char *name;
    kro_slider_ext kro_layer::*slider;
};
// save_xml and load_xml both walk this table, so the element names agree. Renaming one makes
// load_xml miss that slider in files already saved, and the slider then keeps the value it had.
const layer_slider_child slider_children[] = {
    {"slider_opacity", &kro_layer::opacity_slider},         {"slider_scale", &kro_layer::scale_slider},
    {"slider_scaleratio", &kro_layer::scale_ratio_slider},  {"slider_rotation", &kro_layer::rotation_slider},
    {"slider_translationX", &kro_layer::translation_x_slider}, {"slider_translationY", &kro_layer::translation_y_slider},
};

// Absent, empty, malformed and overflowing attributes all give the fallback.
int read_int(const TiXmlElement &element, const char *name, int fallback)
{
    int v = 0;
    return parse_saved_id(element.Attribute(name), v) ? v : fallback;
}

// 1920 gives 2048, 1024 stays 1024, and values of 1 or less give 1. The limit of 1 << 30 stops the
// shift before it overflows an int.
int power_of_two_at_least(int n)
{
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

}  // namespace

// Accepts a whole decimal number that fits an int and leaves out unchanged otherwise. Base 10
// matters because save_xml pads ids with zeros: "000012" is 12, not an octal number.
bool parse_saved_id(const char *text, int &out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    out = int(v);
    return true;
}

// Writes the clip first and then a "Layer" element that names it by id, both under the same
// parent. A layer without a clip writes nothing.
void kro_layer::save_xml(TiXmlNode *parent_node)
{
    kro_clip *shown = clip.get_or_null();
    if (!shown || !parent_node)
        return;
    shown->save_xml(parent_node);
    TiXmlElement element("Layer");
    element.SetAttribute("clipid", wxString::Format("%.6d", shown->get_id()).utf8_str().data());
    element.SetAttribute("positioninstack", position_in_stack);
    element.SetAttribute("transformsetmember", chain_toggle.get_value() > 0.5f ? 1 : 0);
    element.SetAttribute("enumerate_scalemode", scale_mode_choice.get_selection());
    element.SetAttribute("enumerate_repeatmode", repeat_mode_choice.get_selection());
    element.SetAttribute("media_posx", px_control.get_value());
    element.SetAttribute("media_posy", py_control.get_value());
    element.SetAttribute("media_sizex", sx_control.get_value());
    element.SetAttribute("media_sizey", sy_control.get_value());
    for (const layer_slider_child &child : slider_children) {
        TiXmlElement holder(child.name);
        (this->*child.slider).save_xml(&holder);
        // InsertEndChild stores a copy of the element, so the holder has to be filled before it is
        // inserted.
        element.InsertEndChild(holder);
    }
    TiXmlElement mode("listbox_mode");
    mode_choice.save_xml(&mode);
    element.InsertEndChild(mode);
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_layer::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    kro_widget::load_xml(element->FirstChildElement("InnerWidget"), context);
    // Absent, empty or unreadable: no clip (0 could name a real one).
    int saved_clip = 0;
    if (parse_saved_id(element->Attribute("clipid"), saved_clip) && widget_registry) {
        kro_widget *found = widget_registry->get_by_saved_id(saved_clip, context).get_or_null();
        // The cast turns away an id that belongs to a widget of another kind; the layer then takes
        // no clip from the file.
        if (auto *named = dynamic_cast<kro_clip *>(found)) {
            clip = kro_wptr<kro_clip>(named);
            named->set_layer_user(kro_wptr<kro_layer>(this), true);
        }
    }
    position_in_stack = read_int(*element, "positioninstack", -33);
    chain_toggle.set_value(float(read_int(*element, "transformsetmember", 0)));
    scale_mode_choice.set_selection(read_int(*element, "enumerate_scalemode", 0));
    repeat_mode_choice.set_selection(read_int(*element, "enumerate_repeatmode", 0));
    const char *const position_names[4] = {"media_posx", "media_posy", "media_sizex", "media_sizey"};
    for (size_t i = 0; i < 4; ++i)
        position_controls[i]->set_value(read_int(*element, position_names[i], 0));
    // Both sizes are 0 when the file has none, and the layer then takes the medium's size. The
    // clip has to be resolved before this point.
    if (sx_control.get_value() == 0 && sy_control.get_value() == 0)
        fit_position_controls();
    for (const layer_slider_child &child : slider_children)
        if (TiXmlElement *holder = element->FirstChildElement(child.name))
            (this->*child.slider).load_xml(holder->FirstChildElement(), context);
    const int version = layer_device_hooks.preload_file_version ? layer_device_hooks.preload_file_version() : 0;
    if (version >= 1 && version <= 2600) {
        log_message("V001 Version Warning, Preload file saved with version <2600 and opened with version >2600, "
                    "ensure output size is correct");
        const int w = std::max(render_width, 1), h = std::max(render_height, 1);
        // Converts a translation by the ratio of the next power of two to the render size. At
        // render width 1920 the factor is 2048 / 1920, so slider 0.75 (translation 0.5) becomes
        // 0.533 and is stored as about 0.767. At 1024 nothing changes. The sliders must be loaded
        // by now and the handles not yet placed.
        const float x = float(power_of_two_at_least(w)) / float(w) * (2 * translation_x_slider.get_value() - 1);
        const float y = float(power_of_two_at_least(h)) / float(h) * (2 * translation_y_slider.get_value() - 1);
        // Real units -1..1 onto the sliders' 0..1.
        translation_x_slider.set_value((x + 1) * 0.5f);
        translation_y_slider.set_value((y + 1) * 0.5f);
    }
    if (TiXmlElement *holder = element->FirstChildElement("listbox_mode"))
        mode_choice.load_xml(holder->FirstChildElement(), context);
    place_handles();
    record(kro_wptr<kro_widget>(this));
}

// Receives the children's messages: the code names the child and origin the kind of event. A layer
// without a clip ignores them all. Codes without a case of their own still reach the update after
// the switch, which is where the chain toggle takes effect.
void kro_layer::command(float code_value, float, float, float origin)
{
    if (!clip)
        return;
    const int code = int(code_value);
    const int from = int(origin);
    switch (code) {
    case code_reset:
        if (from == 1)
            reset();
        break;
    case code_right_handle:
    case code_left_handle:
        if (from == -1 || from == 1) {
            const float w = get_width();
            const float c = 0.5f - translation_x();
            const float hx = code == code_right_handle ? right_handle.transX : left_handle.transX;
            // The inverse of place_handles: the distance from the centre over half the box width
            // is the scale factor, and 0.2 turns it into a slider value. In a box 4 wide with the
            // centre at 2, a handle at 5 gives 1.5 and so 0.3. place_handles then moves the other
            // handle to match.
            scale_slider.set_value(std::fabs(hx - c * w) / (w * 0.5f) * 0.2f);
            place_handles();
        }
        break;
    case code_mode:
        if (from == 1)
            invalidate_track();
        break;
    case code_translation_x:
    case code_translation_y:
    case code_scale:
        // The position and scale sliders are the layer's own position and
        // scale: their press and release begin and end a step as a press and
        // release on the picture do.
        if (from == mouse_press)
            on_press();
        else if (from == mouse_release)
            on_release();
        break;
    case code_delete:
        if (from == 1) {
            singleton_ref<kro_config> cfg;
            const int fade_ms = cfg->get_int(misc, "layer_default_fadein", 500);
            // The same limit as in fade_in: with a fade of 100 ms or less the layer goes at once.
            if (fade_ms <= 100) {
                remove_from_track();
                // Leaves the method here so that the code after the switch does not change the
                // transform-set membership of a layer just released.
                return;
            }
            const int now = show_clock_ms.load();
            widget_fader_start(opacity_slider.get_fader(), now, opacity_slider.get_value(), 0, fade_ms, 0, 3);
            // The fade only lowers the opacity; the removal is a separate command sent once the
            // clock has passed its end. Started at 10000 with 500 ms, the condition reads "millis
            // > 10500".
            add_condition(wxString::Format("millis > %ld", long(now) + fade_ms), kro_wptr<kro_widget>(this),
                          code_remove_now, true);
        }
        break;
    case code_remove_now:
        remove_from_track();
        return;
    default:
        break;
    }
    if (kro_track *owner = track.get_or_null())
        owner->set_transform_set_member(kro_wptr<kro_layer>(this), chain_toggle.get_value() > 0.5f);
}

// --- drawing

int kro_layer::resolve_scale_mode(int mode)
{
    // A negative index means nothing is selected and falls back to 1:1, as do an index past the
    // list and a region text that does not parse.
    if (mode < 0)
        return scale_one_to_one;
    if (mode < scale_first_region)
        return mode;
    if (size_t(mode) >= scale_mode_names.GetCount())
        return scale_one_to_one;
    int region[4];
    if (!parse_layer_region(scale_mode_names[size_t(mode)], region))
        return scale_one_to_one;
    // This runs on each placement, so while a region is selected its numbers overwrite what the
    // position controls held. They are limited to the control ranges: with PX reaching 1920, a
    // region at 2048 starts at 1920.
    for (size_t i = 0; i < 4; ++i)
        position_controls[i]->set_value(clamp_to_control(*position_controls[i], region[i]));
    return scale_pixelwise;
}

// Loads the texture matrix that maps the layer's 0 to 1 coordinates onto the clip's picture. It
// overwrites the current matrix, so callers push it first and pop it afterwards. False means there
// is nothing to place, and no GL state has been changed. Without bind_picture only the matrix is
// made, which needs a medium but no rendered texture.
bool kro_layer::apply_texture_transform(bool bind_picture, unsigned picture)
{
    kro_clip *shown = clip.get_or_null();
    if (!shown)
        return false;
    kro_cached_media *medium = shown->get_media();
    if (!medium || (bind_picture && shown->rendered_texture == 0))
        return false;
    int mw_i = 0, mh_i = 0;
    medium->get_frame_size(mw_i, mh_i);
    if (mw_i <= 0 || mh_i <= 0)
        return false;  // no picture to place

    if (bind_picture)
        glBindTexture(GL_TEXTURE_2D, picture ? picture : shown->rendered_texture);
    gl_matrix_mode_texture();
    gl_load_identity();

    // Without a picture bound here, -1 skips the wrap settings, which would otherwise change
    // whatever texture happens to be bound.
    switch (bind_picture ? repeat_mode_choice.get_selection() : -1) {
    case 0:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        break;
    case 1:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        break;
    case 2:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        break;
    case 3:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        break;
    default:
        break;
    }

    // W0 and H0 keep the full render size for the aspect test, while W and H may shrink below.
    const float W0 = float(render_width), H0 = float(render_height);
    float W = float(render_width), H = float(render_height);
    if (shown->get_type_code() == 14 && !static_cast<kro_preloadclip *>(shown)->settings_open && W > 512) {
        // A waiting preload shows a small picture.
        float d = 2;
        // Halves until the width is at most 512: 1920 x 1080 is divided by 4 and becomes 480 x
        // 270.
        while (W / d > 512)
            d *= 2;
        W /= d;
        H /= d;
    }
    // Has to run before SX, SY, PX and PY are read below, because a selected region writes them.
    const int mode = resolve_scale_mode(scale_mode_choice.get_selection());

    const float mw = float(mw_i), mh = float(mh_i);
    const float se = medium->texture_scale_x, te = medium->texture_scale_y;
    const float ax = W / mw, ay = H / mh;
    // After the scale by ax and ay, this point lies at the middle of the picture within its
    // texture. Moving to it and back makes zoom, ratio and rotation act around the picture's
    // centre.
    const float cx = 0.5f * se / ax, cy = 0.5f * te / ay;
    const float q = H / W;
    const float r = scale_ratio(), s = scale_factor();
    // SX or SY of 0 counts as one pixel, so that the matrix stays finite.
    const float SX = float(std::max(sx_control.value, 1)), SY = float(std::max(sy_control.value, 1));
    const float PX = float(px_control.value), PY = float(py_control.value);

    // Each GL call multiplies from the right, so the last call acts first on a coordinate; read
    // the block from the bottom up. In 1:1 with neutral sliders, render width 1920 and a medium
    // 960 wide, x becomes 2x - 0.5, so the picture fills 0.25 to 0.75: centred, at its own size.
    gl_scale(ax, ay, 1);
    gl_translate(cx, cy, 0);
    gl_scale(1 / (2 * r), 2 * r, 1);
    gl_scale(1 / s, 1 / s, 1);
    // Width and height have different units here. The two scales by q and 1 / q put the rotation
    // into square units; without them a turned picture would be sheared.
    gl_scale(q, 1, 1);
    gl_rotate(rotation_degrees(), 0, 0, 1);
    gl_scale(1 / q, 1, 1);
    switch (mode) {
    case scale_fill:
        // Cancels the scale by W / mw and H / mh, so the picture stretches over the whole area
        // whatever its shape.
        gl_scale(mw / W, mh / H, 1);
        break;
    case scale_aspect: {
        // Above 1 the render area is wider in shape than the medium, so the height decides. A 1024
        // x 768 medium in 1920 x 1080 gives about 1.33 and is drawn 1440 x 1080, with space left
        // at the sides.
        const float A = (W0 / H0) / (mw / mh);
        if (A > 1)
            gl_scale(mh / H, mh / H, 1);
        else
            gl_scale(mw / W, mw / W, 1);
        break;
    }
    case scale_pixelwise:
        gl_scale(mw / SX, mh / SY, 1);
        break;
    default:
        break;
    }
    gl_translate(-cx, -cy, 0);
    gl_translate(translation_x(), translation_y(), 0);
    // Half the difference between SX and the medium's width turns the centred placement into one
    // that starts at PX. With W 3072, PX 1024 and SX 1024 the picture covers the middle third.
    if (mode == scale_pixelwise)
        gl_translate(-(PX + (SX - mw) / 2) / W, -(PY + (SY - mh) / 2) / H, 0);
    else
        gl_translate(-(W - mw) / (2 * W), -(H - mh) / (2 * H), 0);
    gl_matrix_mode_modelview();
    return true;
}

void kro_layer::render_clip()
{
    kro_clip *shown = clip.get_or_null();
    if (!shown)
        return;
    // The track draws over its whole render size with coordinates from 0 to
    // 1: a step of one pixel moves the picture's coordinates by the matrix's
    // columns over that size, in texels of the medium's picture.
    gl_matrix_mode_texture();
    gl_push_matrix();
    int mw = 0, mh = 0;
    if (kro_cached_media *medium = shown->get_media())
        medium->get_frame_size(mw, mh);
    if (apply_texture_transform(false)) {
        double m[16];
        gl_get_matrix(GL_TEXTURE_MATRIX, m);
        const double w = std::max(render_width, 1), h = std::max(render_height, 1);
        // The matrix is stored by columns, so m[0] and m[4] give the change of the picture's x for
        // a step in x and in y. A 960 wide medium at 1:1 in 1920 has m[0] = 2, and 960 * 2 / 1920
        // is one texel per pixel.
        shown->note_drawn_scale(float(mw * std::hypot(m[0] / w, m[4] / h)),
                                float(mh * std::hypot(m[1] / w, m[5] / h)));
    }
    gl_matrix_mode_texture();
    // Popped before the effects are rendered, so they do not run under the placement matrix.
    gl_pop_matrix();
    gl_matrix_mode_modelview();
    shown->render_effects();
}

void kro_layer::update_preview()
{
    kro_clip *shown = clip.get_or_null();
    gl_matrix_mode_texture();
    gl_push_matrix();
    const bool placed = apply_texture_transform();
    if (placed && shown)
        render_preview(shown->rendered_texture, 128, 128);
    // The pop has to run even when nothing was placed, to balance the push above.
    gl_matrix_mode_texture();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
}

void kro_layer::paint_chain_toggle()
{
    chain_toggle.paint();
    chain_toggle.draw_frame();
}

t_layer_panel_layout kro_layer::panel_layout()
{
    // Live layers share the layer manager's layout. An embedded layer, or one made without a
    // manager, computes its own; for an embedded one without an editor, 8.5 stands for the
    // editor's width and gives a picture scale of about 1.03.
    if (!shows_preload_clip && global_layermanager)
        return global_layermanager->panel_layout();
    // 5.375 = 6 x 0.3125 + 3 + 0.5: six slider rows, the layer box, a margin.
    const float a = shows_preload_clip ? 0.65f * (global_editor ? global_editor->get_width() : 8.5f) / 5.375f : 1.0f;
    t_layer_panel_layout layout;
    layout.control = 0.25f * a;
    layout.picture = a;
    return layout;
}

void kro_layer::paint()
{
    kro_clip *shown = clip.get_or_null();
    if (!shown)
        return;
    // Also notices modes changed by reset, copy_settings_from or load_xml, where the user did not
    // pick from the list.
    if (mode_choice.get_selection() != painted_mode) {
        painted_mode = mode_choice.get_selection();
        invalidate_track();
    }
    const t_layer_panel_layout layout = panel_layout();
    const float k = layout.control, r = layout.row();
    // Only when the row width changes: a slider in use keeps its boxes.
    if (layout.fit_rows && layout.row_width != fitted_row_width) {
        fitted_row_width = layout.row_width;
        // The widths the panel was made with, shrunk to the row width.
        const float f = layout.row_width / 16.0f;
        for (kro_slider_ext *slider : sliders)
            slider->set_x2(layout.row_width);
        // Reset 6, a gap of 0.5 and the mode list 9.5 fill a row of 16. At row width 8 they become
        // 3, 0.25 and 4.75; the gap is scaled where the row is drawn below.
        reset_button.set_x2(6.0f * f);
        mode_choice.set_x2(9.5f * f);
        // The drop-downs have their row to themselves.
        repeat_mode_choice.set_x2(std::min(6.0f, layout.row_width * 6.0f / 11.0f));
        // The two lists share the row 6 to 5 but do not grow beyond 6 and 5, which they reach at
        // row width 11.
        scale_mode_choice.set_x2(std::min(5.0f, layout.row_width * 5.0f / 11.0f));
        for (kro_intcontrol *control : position_controls)
            control->set_x2(layout.row_width / 4.0f);
    }
    gl_push_matrix();

    // Controls above the picture, in control units.
    gl_push_matrix();
    gl_scale(k, k, 1);
    gl_translate(0, shows_preload_clip ? -opacity_slider.get_height() : -1.25, 0);
    gl_push_matrix();
    gl_translate(0, -1.25, 0);
    for (kro_intcontrol *control : position_controls) {
        // The numbers can be edited only in pixelwise mode itself; with a region selected they
        // stay hidden although resolve_scale_mode fills them.
        if (scale_mode_choice.get_selection() == scale_pixelwise) {
            gl_set_color(col_grey35);
            control->paint();
        }
        gl_translate(control->get_total_width(), 0, 0);
    }
    gl_pop_matrix();
    gl_push_matrix();
    repeat_mode_choice.paint();
    gl_translate(repeat_mode_choice.get_width(), 0, 0);
    scale_mode_choice.paint();
    gl_pop_matrix();
    gl_pop_matrix();

    // The picture, in layer units: the box spans this origin to (4, 3).
    const float picture_top = -2 * r - layout.gap();
    gl_push_matrix();
    gl_translate(0, picture_top, 0);
    gl_scale(layout.picture, layout.picture, 1);
    gl_translate(0, -(bbox.y2 - bbox.y1), 0);
    gl_set_color(0, 0, 0, 1);
    kro_widget::paint();
    const unsigned rendered = shown->rendered_texture;
    // A colour factor of 0 draws black while the clip has no rendered texture or only the
    // placeholder.
    const float c = rendered == 0 || rendered == texture_pool().placeholder_rgb() ? 0.0f : 1.0f;
    const unsigned picture = rendered ? shown->preview_picture() : 0;
    gl_set_color(c, c, c, opacity());
    // These small steps in depth put each following piece in front of the one before: picture,
    // delete button, outline, handles.
    gl_translate(0, 0, 0.01);
    gl_matrix_mode_texture();
    gl_push_matrix();
    gl_matrix_mode_modelview();
    if (apply_texture_transform(true, picture))
        gl_draw_texture_fitted(picture, 0, 1, 1, t_rect(bbox.x1, bbox.y1, bbox.x2, bbox.y2));
    gl_matrix_mode_texture();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
    gl_translate(0, 0, 0.01);
    // An embedded layer belongs to its preload and has no track to be removed from, so it gets no
    // delete button.
    if (!shows_preload_clip) {
        gl_push_matrix();
        gl_set_color(col_grey35);
        gl_translate(4 - delete_button.get_width(), 3 - delete_button.get_height(), 0);
        delete_button.paint();
        gl_pop_matrix();
    }
    gl_translate(0, 0, 0.01);
    gl_set_color(col_grey75);
    draw_bbox_outline();
    gl_translate(0, 0, 0.01);
    {
        // At large scales or translations the handles lie outside the box, since their x is not
        // limited; the scissor cuts them off. The guard's effect ends with this block, so the rows
        // below are drawn in full.
        gl_scissor_guard scissor;
        scissor_intersect_extents();
        gl_set_color(col_grey75);
        right_handle.draw_handle(9.0f, 9.0f, true);
        left_handle.draw_handle(9.0f, 9.0f, true);
    }
    gl_pop_matrix();

    // Controls below the picture, in control units; each row's origin is its
    // bottom edge.
    gl_push_matrix();
    // Goes down by the picture's 3 units at its scale and one more row, to the bottom edge of the
    // Reset and mode row. The sliders follow below it, 1.25 control units apart.
    gl_translate(0, picture_top - 3 * layout.picture - r, 0.04);
    gl_scale(k, k, 1);
    gl_push_matrix();
    for (kro_slider_ext *slider : sliders) {
        gl_translate(0, -1.25, 0);
        slider->paint();
    }
    gl_pop_matrix();
    gl_push_matrix();
    gl_set_color(col_grey35);
    reset_button.paint_with_frame();
    gl_translate(reset_button.get_width() + 0.5f * layout.row_width / 16.0f, 0, 0);
    mode_choice.paint();
    gl_pop_matrix();
    gl_pop_matrix();
    gl_pop_matrix();
}
