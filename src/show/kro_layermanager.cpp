#include "show/kro_layermanager.h"

#include <algorithm>
#include <cmath>

#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "show/kro_layer.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widgetregistry.h"

kro_layermanager *global_layermanager = nullptr;

namespace {
constexpr int first_preview_code = 3;
// The manager's margin and the previews' column at its right.
constexpr float margin = 0.1f;
constexpr float previews_width = 1.1f;
// Patch controls across: "Create Patch" (7), a gap (0.1), the list (5).
constexpr float patch_controls_units = 12.1f;
}  // namespace

kro_layermanager::kro_layermanager()
{
    set_tooltip(wxGetTranslation("Layermanager"));
    for (int k = 0; k < layers_per_track(); ++k) {
        auto *button = new kro_layerpreviewbutton;
        button->set_command_target(kro_wptr<kro_widget>(this), first_preview_code + k);
        button->set_tooltip("Layer Preview Button");
        preview_buttons.push_back(kro_wptr<kro_layerpreviewbutton>(button));
    }
    create_patch_button.set_text(wxGetTranslation("Create Patch"));
    create_patch_button.set_command_target(kro_wptr<kro_widget>(this), 0);
    create_patch_button.set_x2(7.0f);
    const size_t tracks = global_trackmanager ? global_trackmanager->tracks.size() : 0;
    for (size_t n = 1; n <= tracks; ++n)
        track_count_names.Add(wxString::Format("%u ", unsigned(n)) + wxGetTranslation("Track") + (n >= 2 ? "s" : ""));
    track_count_choice.set_items(&track_count_names);
    track_count_choice.set_visible_rows(unsigned(track_count_names.size()));
    track_count_choice.set_x2(5.0f);
}

kro_layermanager::~kro_layermanager()
{
    while (!preview_buttons.empty()) {
        delete preview_buttons.back().get_or_null();
        preview_buttons.pop_back();
    }
}

void kro_layermanager::set_value(float v)
{
    if (std::isnan(v) || !global_trackmanager)
        return;
    // Clamped before the conversion: huge values must not overflow it.
    const double x = std::min(double(v), 1e6);
    int slot;
    if (x >= 1.0)
        slot = int(x - 1.0);
    else
        slot = int(std::max(x, -1.0) * 8.0);
    global_trackmanager->select_active_layer(slot);
    kro_widget::set_value(float((slot + 0.5) * 0.125));
}

void kro_layermanager::command(float code, float, float, float origin)
{
    if (origin != 1 || !global_set)
        return;
    const int c = int(code);
    if (c == 0)
        global_set->create_patch(track_count_choice.get_selection() + 1);
    else if (c == 1 || c == 2)
        global_set->create_patch(c + 1);
    else if (c >= first_preview_code && c < first_preview_code + layers_per_track())
        preview_released(c - first_preview_code);
}

void kro_layermanager::preview_released(int slot)
{
    if (!global_trackmanager)
        return;
    kro_layer *layer = global_trackmanager->active_track_layer(slot).get_or_null();
    if (!layer || !layer->clip)
        return;
    global_trackmanager->select_active_layer(slot);
    kro_widget *hover = widget_registry ? widget_registry->drop_target.get_or_null() : nullptr;
    if (!hover)
        return;
    if (hover->get_type_code() == 4) {
        global_trackmanager->delete_active_layer_at(slot);
    } else if (hover->get_type_code() == 16) {
        int other = -33;
        for (size_t k = 0; k < preview_buttons.size(); ++k)
            if (preview_buttons[k].get_or_null() == hover)
                other = int(k);
        if (other < 0)
            return;
        global_trackmanager->swap_active_layers(slot, other);
        global_trackmanager->select_active_layer(other);
    }
}

void kro_layermanager::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code != mouse_release || !widget_registry || !global_set)
        return;
    kro_widget *drop = widget_registry->drop_target.get_or_null();
    if (drop && drop != this && (drop->get_type_code() == 9 || drop->get_type_code() == 8))
        global_set->create_patch_from_drop();
}

void kro_layermanager::paint()
{
    gl_set_color(0.15f, 0.15f, 0.15f, 1);
    kro_widget::paint();
    if (!global_trackmanager || !global_trackmanager->active_track())
        return;
    gl_push_matrix();
    // Each stage 0.01 in front of the one before, so that it is picked
    // before the manager's own box.
    gl_translate(bbox.x2 - 1 - 0.1, bbox.y1 + 0.1, 0.01);
    gl_scale(1, (bbox.y2 - bbox.y1) / 10.0, 1);
    const int active = global_trackmanager->active_layer_index();
    for (int k = 0; k < layers_per_track(); ++k) {
        kro_layerpreviewbutton *button = preview_buttons[size_t(k)].get_or_null();
        kro_layer *layer = global_trackmanager->active_track_layer(k).get_or_null();
        if (layer && layer->clip) {
            if (k == active)
                gl_set_color(0.3f, 0, 0, 1);
            else
                gl_set_color(0.35f, 0.35f, 0.35f, 1);
            gl_push_matrix();
            gl_matrix_mode_texture();
            gl_push_matrix();
            gl_matrix_mode_modelview();
            if (layer->apply_texture_transform())
                button->paint_textured(0, 1.0f, 1.0f);
            else
                paint_widget_in_preview_colour(button);
            gl_matrix_mode_texture();
            gl_pop_matrix();
            gl_matrix_mode_modelview();
            gl_pop_matrix();
            gl_push_matrix();
            gl_translate(button->bbox.x2 - 0.4, button->bbox.y2 - 0.4, 0);
            gl_scale(0.4, 0.4, 1);
            gl_set_color(0.35f, 0.35f, 0.35f, 1);
            layer->paint_chain_toggle();
            gl_pop_matrix();
            const bool depth = gl_set_capability(GL_DEPTH_TEST, false);
            gl_set_color(0.75f, 0.75f, 0.75f, 1);
            button->draw_frame();
            gl_set_capability(GL_DEPTH_TEST, depth);
        } else {
            paint_widget_in_preview_colour(button);
            gl_set_color(0.15f, 0.15f, 0.15f, 1);
            button->draw_frame();
        }
        gl_translate(0, button->get_height() + 0.1, 0);
    }
    gl_pop_matrix();
    // The active layer's panel hangs from the top left corner, laid out in
    // the room left of the previews (below the patch controls when they
    // would share its top row). The patch controls keep their
    // place in the manager's own corner either way: they are drawn here in
    // the manager's frame, not inside the panel's.
    kro_layer *current = active >= 0 ? global_trackmanager->active_track_layer(active).get_or_null() : nullptr;
    if (current && current->clip) {
        gl_push_matrix();
        const t_layer_panel_place place = layer_panel_place(bbox, canvas_width);
        gl_translate(place.x, place.y, 0.02);
        current->paint();
        gl_pop_matrix();
    }
    paint_patch_controls();
}

float legible_control_size(int canvas_width_px)
{
    return 15.0f * 17.0f / float(std::max(canvas_width_px, 1));
}

t_layer_panel_layout panel_layout_in(float width, float height, float legible)
{
    t_layer_panel_layout layout;
    layout.fit_rows = true;
    width = std::max(width, 0.1f);
    height = std::max(height, 0.1f);
    // The panel's own proportions (a 4-unit picture with rows 16 control
    // units across) up to a quarter unit a control unit; the controls never
    // take more than half the height unless legibility needs it.
    float k = std::max(legible, std::min({0.25f, width / 16.0f, height / 23.0f}));
    // Narrower rows would cut their captions, and at least a third of the
    // height stays for the picture: past that the whole panel shrinks.
    k = std::min({k, width / 10.0f, height * (2.0f / 3.0f) / 11.5f});
    layout.control = k;
    layout.row_width = std::min(16.0f, width / k);
    const float rows = 9 * layout.row() + layout.gap();
    layout.picture = std::max(0.01f, std::min(width / 4.0f, (height - rows) / 3.0f));
    return layout;
}

t_layer_panel_place layer_panel_place(const t_widget_box &manager, int canvas_width_px)
{
    const float width = manager.x2 - manager.x1, height = manager.y2 - manager.y1;
    const float legible = legible_control_size(canvas_width_px);
    const float room = width - 2 * margin - previews_width;
    t_layer_panel_place place;
    place.patch_control = std::max(legible, width / 30.0f);
    place.patch_control = std::max(0.01f, std::min(place.patch_control, (width - 2 * margin) / patch_controls_units));
    place.layout = panel_layout_in(room, height - 2 * margin, legible);
    place.x = manager.x1 + margin;
    place.y = manager.y2 - margin;
    // The panel's top row holds RepeatMode (6) and ScaleMode (5) of 16
    // control units; beside the patch controls, or below them.
    const float top_row = 11.0f / 16.0f * place.layout.row_width * place.layout.control;
    if (margin + top_row + 2 * margin + patch_controls_units * place.patch_control + margin > width) {
        const float drop = place.patch_control + margin;
        place.layout = panel_layout_in(room, height - 2 * margin - drop, legible);
        place.y -= drop;
    }
    return place;
}

t_layer_panel_layout kro_layermanager::panel_layout() const { return layer_panel_place(bbox, canvas_width).layout; }

void kro_layermanager::paint_patch_controls()
{
    gl_push_matrix();
    gl_translate(bbox.x2 - margin, bbox.y2 - margin, 0.1);
    const double s = layer_panel_place(bbox, canvas_width).patch_control;
    gl_scale(s, s, 1);
    gl_translate(-track_count_choice.get_width(), -track_count_choice.get_height(), 0);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    track_count_choice.paint();
    gl_translate(-(create_patch_button.get_width() + 0.1), 0, 0);
    gl_set_color(0.35f, 0.35f, 0.35f, 1);
    create_patch_button.paint_with_frame();
    gl_pop_matrix();
}
