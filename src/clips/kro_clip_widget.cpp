/*
 * Draws the clip and its side panel, carries out the commands its controls send, and moves the
 * clip under the mouse. The panel is built once, when first needed; its controls have the clip as
 * command target and come back through command(), where a code names the control and an origin
 * tells what happened to it. Placement is held twice: the first three values are the settled scale
 * and position, the next three the drawn ones, and a drag changes only the drawn ones until the
 * release accepts or reverts them. The effect chain and the panel's slots mirror each other by
 * effect name.
 */
#include "clips/kro_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <wx/filename.h>
#include <wx/intl.h>

#include "audio/kro_audiomanager.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

namespace {

const t_rgba red{0.6f, 0, 0, 1};

// The width of the media lists and the buttons of the panel, in panel units.
const float panel_control_width = 13.0f;

struct t_list_kind {
    const char *label;
    int code;
    unsigned rows;
};
// The order is shared knowledge: registry_list, list_index_of_kind and the panel's lists use the
// same index, and command() gets it by subtracting code_video_list from the code. A new or moved
// row has to be matched in all of them.
const t_list_kind list_kinds[5] = {
    {"Video Media", kro_clip::code_video_list, 8},  {"Live Media", kro_clip::code_live_list, 3},
    {"Flash Media", kro_clip::code_flash_list, 8},  {"Pictures", kro_clip::code_picture_list, 8},
    {"Text", kro_clip::code_text_list, 1},
};

wxArrayString *registry_list(int index)
{
    // The result points into the media cache, so a panel list shows the cache's own array and not
    // a copy. Without a cache the list has no items, which command() checks before it reads a
    // selection.
    if (!global_mediacache)
        return nullptr;
    switch (index) {
    case 0: return &global_mediacache->movie_list;
    case 1: return &global_mediacache->live_list;
    case 2: return &global_mediacache->flash_list;
    case 3: return &global_mediacache->picture_list;
    default: return &global_mediacache->text_list;
    }
}

// The list a medium of this kind is listed in; -1 for none.
int list_index_of_kind(int kind)
{
    switch (kind) {
    // Several kinds share the video list. A kind that is not named here gives -1, and
    // select_media_in_lists then leaves the selections alone.
    case 0: case kro_kind_quicktime: case kro_kind_picturefolder: case kro_kind_ffmpeg: return 0;
    case kro_kind_livecapture: case kro_kind_jitter: return 1;
    case kro_kind_swf: return 2;
    case kro_kind_picture: return 3;
    case kro_kind_text: return 4;
    default: return -1;
    }
}

}  // namespace

kro_clip::t_panel::t_panel() : frame(new kro_panel) {}

kro_clip::t_panel::~t_panel() = default;

kro_wptr<kro_widget> kro_clip::menu_choice(int n)
{
    if (n < 0 || n >= effect_slot_count)
        return {};
    // The slot widgets live in the panel, so asking for one builds the panel even if it has not
    // been opened yet. A number out of range gives an empty pointer.
    build_panel();
    return kro_wptr<kro_widget>(&panel->effect_slots[n]);
}

void kro_clip::sync_effect_choices()
{
    // Nothing is lost by returning here: build_panel calls this again as soon as the slots exist.
    if (!panel)
        return;
    // By name: the slots' list need not be the registry's of this moment.
    for (size_t i = 0; i < effect_chain.size() && i < size_t(effect_slot_count); ++i)
        panel->effect_slots[i].set_selection_by_text(wxString::FromUTF8(effect_chain[i]));
}

void kro_clip::refresh_effect_names()
{
    if (!panel)
        return;
    // The slots share this one array. It is filled first, then handed to the slots, and the
    // selections are restored last, because an effect may now stand at a different index.
    panel->effect_names.Clear();
    if (global_effectregistry)
        for (const std::string &name : global_effectregistry->selectable_names)
            panel->effect_names.Add(wxString::FromUTF8(name));
    for (int i = 0; i < effect_slot_count; ++i)
        panel->effect_slots[i].set_items(&panel->effect_names);
    sync_effect_choices();
}

void kro_clip::rebuild_chain_from_slots()
{
    if (!panel)
        return;
    effect_chain.clear();
    for (int i = 0; i < effect_slot_count; ++i) {
        const std::string name = panel->effect_slots[i].get_selection_text().utf8_string();
        // Slot 0 is kept even when it holds no effect, so the chain has at least one entry. Later
        // empty slots are left out and the rest move up: "A", "0-No-Effect", "B" becomes the chain
        // "A", "B". A chain index is therefore not necessarily a slot index.
        if (i == 0 || (!name.empty() && name != "0-No-Effect"))
            effect_chain.push_back(name.empty() ? std::string("0-No-Effect") : name);
    }
}

bool kro_clip::receive_text(const wxString &text)
{
    set_media_by_name(text.utf8_string(), media != nullptr);
    return true;
}

void kro_clip::select_media_in_lists()
{
    if (!panel || !media)
        return;
    const int index = list_index_of_kind(media->kind());
    // The entry is found by text, so it has to be spelled exactly like the medium's source_file.
    if (index >= 0)
        panel->lists[index].list.set_selection_by_text(wxString::FromUTF8(media->source_file));
}

void kro_clip::build_panel()
{
    // Later calls return at once, so painting, commands and menu_choice can call this without
    // checking first.
    if (panel)
        return;
    // The panel is assigned before it is filled, because sync_effect_choices and
    // select_media_in_lists, called further down, do nothing while it is null.
    panel.reset(new t_panel);
    kro_wptr<kro_widget> self(this);
    // A preload clip's panel reaches further down and shows at once.
    if (get_type_code() == 14) {
        panel->frame->set_bbox(0, -2, 3.5f, 4);
        panel_choice.set_value(1);
    } else {
        panel->frame->set_bbox(0, 0, 3.5f, 4);
    }
    panel->frame->store_size();
    for (int i = 0; i < 5; ++i) {
        t_media_list &entry = panel->lists[i];
        entry.label.set_text(wxGetTranslation(list_kinds[i].label));
        entry.label.set_bbox(0, 0, panel_control_width, 1);
        entry.label.highlight = false;
        entry.list.set_items(registry_list(i));
        entry.list.set_visible_rows(list_kinds[i].rows);
        entry.list.set_x2(panel_control_width);
        entry.list.set_command_target(self, list_kinds[i].code);
    }
    panel->open_button.set_text(wxGetTranslation("Open ") + "...");
    panel->open_button.set_bbox(0, 0, panel_control_width, 1);
    panel->open_button.set_command_target(self, code_open);
    panel->reload_button.set_text(wxGetTranslation("Reload media"));
    panel->reload_button.set_bbox(0, 0, panel_control_width, 1);
    panel->reload_button.set_command_target(self, code_reload);
    if (global_effectregistry)
        for (const std::string &name : global_effectregistry->selectable_names)
            panel->effect_names.Add(wxString::FromUTF8(name));
    for (int i = 0; i < effect_slot_count; ++i) {
        kro_choice2 &slot = panel->effect_slots[i];
        slot.set_items(&panel->effect_names);
        slot.set_visible_rows(12);
        slot.set_x2(12);
        // The slot and its number button send the same code, so pressing the number selects that
        // slot just as choosing an effect in it does.
        slot.set_command_target(self, code_effect_slot + i);
        kro_textbutton &index = panel->index_buttons[i];
        index.set_text(wxString::Format("%u", unsigned(i)));
        index.set_bbox(0, 0, 1, 1);
        index.set_command_target(self, code_effect_slot + i);
    }
    sync_effect_choices();
    panel->media_tab.set_text(wxGetTranslation("Media"));
    panel->effects_tab.set_text(wxGetTranslation("Effects"));
    panel->media_tab.set_bbox(0, 0, 6.5f, 1);
    panel->effects_tab.set_bbox(0, 0, 6.5f, 1);
    panel->media_tab.set_command_target(self, code_media_tab);
    panel->effects_tab.set_command_target(self, code_effects_tab);
    panel_tab = code_media_tab;
    const kro_audiomanager *audio = Singleton<kro_audiomanager>::peek();
    // The control counts channels from 1 while asio_index_channel counts from 0; command()
    // subtracts the one. Without an audio manager, or with no channels, the range is still the
    // valid 1 to 1.
    panel->channel_control.set_range(1, std::max(1, audio ? audio->channel_count() : 1), 1);
    panel->channel_control.set_x2(11);
    panel->channel_control.set_command_target(self, code_audio_channel);
    panel->volume_slider.horizontal = true;
    panel->volume_slider.set_bbox(0, 0, 11, 1);
    panel->volume_slider.loval = 0;
    panel->volume_slider.hival = 2;
    panel->volume_slider.set_range(0, 2);
    panel->volume_slider.set_default_value(0.5f);
    panel->volume_slider.set_command_target(self, code_audio_volume);
    update_audio_controls();
    select_media_in_lists();
}

// Code and origin travel as floats and are cast back to int here. The same code can ask for
// different things by origin: for the speed slider -1 and 4 push the speed to the medium, while 1
// only makes the spin control act on that slider.
void kro_clip::command(float code_value, float, float, float origin)
{
    const int code = static_cast<int>(code_value);
    const int from = static_cast<int>(origin);  // the mouse code or value origin
    // This range test and the index below rely on the five list codes being consecutive and in the
    // order of list_kinds.
    if (code >= code_video_list && code <= code_text_list) {
        if (from != 1 || !panel || !global_mediacache)
            return;
        const kro_choice2 &list = panel->lists[code - code_video_list].list;
        // The items belong to the media cache and can change after a choice was made, so the
        // selection is checked against the present count before its text is used as a file name.
        if (list.items && list.get_selection() >= 0 && size_t(list.get_selection()) < list.items->GetCount())
            set_media_by_name(list.get_selection_text().utf8_string(), false);
        return;
    }
    if (code >= code_effect_slot && code < code_effect_slot + effect_slot_count) {
        if (from == 1) {
            // The distance from the first code is the slot number. The chain is rebuilt from the
            // slots as a whole, not changed at one entry.
            selected_effect_slot = code - code_effect_slot;
            rebuild_chain_from_slots();
        }
        return;
    }
    switch (code) {
    case code_reset:
        if (from != 1)
            break;
        // The button toggles between stop and the last real mode. Stopping at mode 0.4 remembers
        // 0.4 and sets 0; when the button next reports playing, 0.4 comes back. Stopping a clip
        // that is already stopped keeps the mode remembered earlier.
        if (reset_button.playing()) {
            mode_slider.set_value(remembered_mode_value);
        } else {
            // "stop" and its twin at the top are no mode to come back to.
            const float mode = mode_slider.get_value();
            if (mode != 0.0f && mode != 1.0f)
                remembered_mode_value = mode;
            mode_slider.set_value(0);
        }
        break;
    case code_mode:
        if (from == -1 || from == 4) {
            mode_slider.set_tooltip("Mode:" + wxString::FromUTF8(play_mode_name()));
            if (widget_frame_hooks.show_status)
                widget_frame_hooks.show_status("[ " + mode_slider.tooltip + " ]");
        }
        break;
    case code_speed:
        if (from == -1 || from == 4)
            push_speed_to_media();
        else if (from == 1)
            speed_spin.set_target(kro_wptr<kro_widget>(&speed_slider));
        break;
    case code_keyin:
        if (from == 1) {
            // The seek comes first, so that the in point is then set to the position it ended on
            // and the two sliders agree.
            seek_to_in_point();
            keyin_slider.set_value(position_slider.get_value());
            speed_spin.set_target(kro_wptr<kro_widget>(&keyin_slider));
        }
        break;
    case code_keyout:
        if (from == 1)
            speed_spin.set_target(kro_wptr<kro_widget>(&keyout_slider));
        break;
    case code_seek:
        if (from == 1) {
            // A press that leaves the slider where the play position already is causes no seek.
            // The spin control is given the position slider, not the seek slider that was pressed.
            if (seek_slider.get_value() != position_slider.get_value()) {
                position_slider.set_value(seek_slider.get_value());
                seek();
            }
            speed_spin.set_target(kro_wptr<kro_widget>(&position_slider));
        }
        break;
    case code_open:
        if (from == 1 && global_mediacache && global_mediacache->load_dialog(true))
            set_media_by_name(global_mediacache->current_file().utf8_string(), false);
        break;
    case code_panel:
        if ((from == 0 || from == 1) && panel_choice.get_value() > 0.5f)
            build_panel();
        break;
    case code_media_tab:
    case code_effects_tab:
        if (from == 1)
            panel_tab = code;
        break;
    case code_delete:
        // A clip that a layer still uses is not removed; the press then has no effect.
        if (from == 1 && using_layers.empty() && clip_show_hooks.remove)
            clip_show_hooks.remove(*this);
        break;
    case code_minimize:
        if (from == 1)
            minimize();
        break;
    case code_reload:
        if (from == 1 && media && global_mediacache)
            set_media(global_mediacache->reload_media(media->source_file));
        break;
    case code_audio_channel:
        if (from == 2 && panel) {
            // Channel 3 on the control is stored as index 2. The snapshot is published after the
            // change, so that it holds the new channel.
            asio_index_channel = panel->channel_control.get_value() - 1;
            publish_snapshot();
        }
        break;
    case code_audio_volume:
        if ((from == -1 || from == 1) && panel) {
            clip_audio_fade = panel->volume_slider.get_value();
            publish_snapshot();
        }
        break;
    case code_add:
        if (from == 1 && clip_show_hooks.add_to_active_track)
            clip_show_hooks.add_to_active_track(*this);
        break;
    default:
        break;
    }
}

void kro_clip::output_texture()
{
    // The effects are rendered here only if no texture exists yet.
    if (rendered_texture == 0)
        render_effects();
    gl_translate(0, 0, 0.01);
    // The picture is given a box of the clip's full width in the ratio 4:3. The small step in
    // depth puts it in front of the box, and it is taken back by hand below because no matrix
    // guard is in use here.
    draw_texture_fitted(preview_picture(), get_width(), get_width() * 0.75f);
    gl_translate(0, 0, -0.01);
}

void kro_clip::draw_texture_fitted(unsigned texture, float w, float h)
{
    int media_width = 0, media_height = 0;
    if (media)
        media->get_frame_size(media_width, media_height);
    // Without a medium, or before its size is known, nothing is drawn. The test also keeps the
    // ratio below from dividing by zero.
    if (!media || media_width <= 0 || media_height <= 0)
        return;
    const float a = w / 2, b = h / 2;
    const float e = get_width() / 2, f = get_height() / 2;
    // Height over width decides which side leads: tall pictures start from the clip's height,
    // others from its width, and the requested box caps both. For 1920 x 1080 the ratio is 0.5625;
    // in a clip 4 wide with a box of 4 x 3 the half sizes are 2 and 1.125, so the picture is 4 x
    // 2.25 around the clip's centre.
    const float g = float(media_height) / float(media_width);
    float half_w, half_h;
    if (g > 1) {
        half_h = std::min(b, f);
        half_w = std::min(a, f / g);
    } else {
        half_w = std::min(a, e);
        half_h = std::min(b, g * e);
    }
    gl_push_matrix();
    gl_translate(current_x(), current_y(), 0);
    gl_scale(current_scale(), current_scale(), 1);
    const float cx = bbox.x1 + e, cy = bbox.y1 + f;
    gl_set_color(col_quad_default);
    gl_draw_textured_quad(cx - half_w, cy - half_h, cx + half_w, cy + half_h, media->texture_scale_x,
                          media->texture_scale_y, texture);
    gl_pop_matrix();
}

void kro_clip::set_outline_colour()
{
    const bool active = clip_show_hooks.shown_on_active_layer && clip_show_hooks.shown_on_active_layer(*this);
    // The colour stays set for the outline the caller draws next. Without the hook the clip counts
    // as not active.
    gl_set_color(active ? red : col_grey75);
}

void kro_clip::paint()
{
    paint_box();
}

void kro_clip::paint_box()
{
    // A clip above the editor's visible top is brought down to it.
    if (kro_widget *editor = clip_show_hooks.editor ? clip_show_hooks.editor() : nullptr) {
        const t_widget_box &r = editor->window_rect;
        const float pixels_wide = r.x2 - r.x1;
        if (pixels_wide > 0) {
            // Turns the window's height into editor units through its width: a window of 800 x 400
            // pixels on an editor 20 units wide is 10 units high, counted from the editor's lower
            // edge.
            const float top = (r.y2 - r.y1) / pixels_wide * editor->get_width() + editor->bbox.y1;
            // Both the drawn and the settled height are changed, otherwise the clip would look as
            // if it were being moved. While the mouse is down the drag keeps control.
            if (!is_mouse_down() && placement[5] > top - 1.5f)
                placement[5] = placement[2] = top - 1.5f;
        }
    }
    // The guard puts the matrix back when the function ends, so the moves and scales below need no
    // undoing.
    gl_matrix_guard matrix;
    gl_translate(placement[4], placement[5], 0);
    gl_scale(placement[3], placement[3], 1);
    // A clip being moved floats above the others.
    const bool moving = placement[4] != placement[1] && placement[5] != placement[2];
    if (moving)
        gl_translate(0, 0, 0.2);
    gl_set_color(col_grey15);
    kro_widget::paint();
    set_outline_colour();
    gl_translate(0, 0, 0.01);
    draw_bbox_outline();
}

void kro_clip::paint_controls()
{
    // Below this scale the clip shows no controls. handle_mouse uses the same limit to switch to
    // the tooltip with the file name, so the two should change together.
    if (current_scale() < 0.7f)
        return;
    gl_matrix_guard matrix;
    gl_translate(current_x(), current_y(), 0);
    gl_scale(current_scale(), current_scale(), 1);

    // The play-state strip, over the picture: one look while stopped,
    // another while playing.
    gl_translate(0, 0, 0.02);
    {
        // The guards inside the blocks undo each part's own moves, while the steps in depth
        // between the blocks add up and put each part in front of the one before.
        gl_matrix_guard strip;
        gl_translate(0, 0.5, 0);
        gl_scale(4, 0.25, 1);
        gl_set_color(col_quad_default);
        const float mode = mode_slider.get_value();
        if (global_skin) {
            if (mode == 0.0f || mode == 1.0f)
                global_skin->draw_sprite_0_240_437_452();
            else
                global_skin->draw_sprite_0_240_452_467();
        }
    }
    gl_translate(0, 0, 0.01);
    set_outline_colour();
    draw_bbox_outline();

    gl_translate(0, 0, 0.01);
    {
        gl_matrix_guard row;
        // Inside this scale a step of 1 is a quarter unit. The five sliders therefore start at 0,
        // 0.25, 0.5, 0.75 and 1, and the reset button stands at 1.25, just before the spin control
        // at 1.5.
        gl_scale(0.25, 0.5, 1);
        for (kro_slider *slider : {&keyin_slider, &keyout_slider, &seek_slider, &speed_slider, &mode_slider}) {
            gl_set_color(col_grey35);
            slider->paint();
            gl_translate(1, 0, 0);
        }
        gl_set_color(col_grey35);
        reset_button.paint();
    }
    gl_translate(0, 0, 0.01);
    {
        gl_matrix_guard spin;
        gl_translate(1.5, 0.25, 0);
        gl_scale(0.5, 0.25, 1);
        gl_set_color(col_grey35);
        speed_spin.paint();
    }
    gl_translate(0, 0, 0.01);
    if (!info_text.get_text().empty()) {
        gl_matrix_guard info;
        gl_translate(bbox.x1, bbox.y2 - 0.85, 0);
        gl_set_color(col_grey35);
        info_text.paint();
    }
    gl_translate(0, 0, 0.01);
    {
        gl_matrix_guard corner;
        gl_translate(bbox.x2 - 0.25, bbox.y2 - 0.25, 0);
        gl_scale(0.45, 0.45, 1);
        gl_set_color(col_grey35);
        panel_choice.paint();
    }
    gl_translate(0, 0, 0.01);
    if (panel_choice.get_value() > 0.5f) {
        // The choice can be on without a command having built the panel, and paint_panel uses the
        // pointer without checking it.
        build_panel();
        gl_matrix_guard beside;
        gl_translate(get_width(), 0, 0);
        paint_panel();
    }
    // The text was painted further up, so a change made here shows at the next paint.
    update_info_text();
}

void kro_clip::update_info_text()
{
    if (!media)
        return;
    char number[64];
    wxString text;
    // The controls are asked before the clip itself, so that their text wins over the medium's
    // name. If the mouse is over none of them the text becomes empty.
    if (position_slider.is_mouse_over() || seek_slider.is_mouse_over()) {
        // The seek slider is the drawn face of the play position.
        std::snprintf(number, sizeof number, "%d", int(current_frame));
        text = wxString::FromUTF8(timecode_text(int(current_frame), media->frame_period)) + "     |     Frame " + number;
    } else if (keyout_slider.is_mouse_over()) {
        // At 1.0 a medium of 100 frames gives frame 99, the last one counted from 0. The count
        // becomes a double before 1 is taken off, so a count of 0 cannot wrap around to a huge
        // number.
        const double frame = keyout_slider.get_value() * (double(media->frame_count) - 1);
        std::snprintf(number, sizeof number, "%f", frame);
        text = wxString::FromUTF8(timecode_text(int(frame), media->frame_period)) + "     |     KeyOut " + number;
    } else if (keyin_slider.is_mouse_over()) {
        const double frame = keyin_slider.get_value() * double(media->frame_count);
        std::snprintf(number, sizeof number, "%f", frame);
        text = wxString::FromUTF8(timecode_text(int(frame), media->frame_period)) + "     |     KeyIn " + number;
    } else if (mode_slider.is_mouse_over()) {
        text = "Play " + mode_slider.get_tooltip();
    } else if (speed_slider.is_mouse_over()) {
        std::snprintf(number, sizeof number, "Speed %.2f", speed_factor());
        text = number;
    } else if (is_mouse_over()) {
        text = wxString::FromUTF8(media->display_name());
    }
    set_info_text(text);
}

void kro_clip::draw_buttons()
{
    if (current_scale() < 0.7f)
        return;
    gl_matrix_guard matrix;
    gl_translate(current_x(), current_y(), 0);
    gl_scale(current_scale(), current_scale(), 1);
    gl_translate(bbox.x2 - 1.05, bbox.y2 - 0.25, 0.06);
    gl_scale(0.225, 0.225, 1);
    // The buttons stand from left to right in this order, 1.2 x 0.225 = 0.27 units apart.
    for (kro_textbutton *button : std::initializer_list<kro_textbutton *>{&minimize_button, &delete_button, &add_button}) {
        gl_set_color(col_grey35);
        button->paint();
        gl_translate(1.2, 0, 0);
    }
}

namespace {

// Each control of a panel page stands below the one before it, drawn at its
// own origin.
struct t_column {
    float y = 0;
    void down(float step) { y -= step; }
};

}  // namespace

void kro_clip::paint_panel()
{
    // The panel must exist by now; paint_controls builds it right before this call.
    t_panel &p = *panel;
    gl_set_color(col_grey35);
    p.frame->paint();
    p.frame->begin_clip();
    {
        gl_matrix_guard content;
        // Scrolling lifts the content: a scroll position of 0.5 moves it up by 3 units.
        gl_translate(0.05, p.frame->bbox.y2 + 6 * p.frame->get_scroll_position(), 0.01);
        // At a quarter scale the controls, 13 wide, take 3.25 of the frame's 3.5 units, and the
        // two tabs with their gap take 3.275.
        gl_scale(0.25, 0.25, 1);
        {
            gl_matrix_guard tabs;
            gl_translate(0, -1.3, 0);
            gl_set_color(panel_tab == code_media_tab ? red : col_grey35);
            p.media_tab.paint_with_frame();
            gl_translate(p.media_tab.get_width() + 0.1, 0, 0);
            gl_set_color(panel_tab == code_effects_tab ? red : col_grey35);
            p.effects_tab.paint_with_frame();
        }
        gl_translate(0, -1.3 - 1.5, 0);
        if (panel_tab == code_effects_tab)
            paint_effects_tab();
        else
            paint_media_tab();
    }
    p.frame->end_clip();
}

void kro_clip::paint_media_tab()
{
    t_panel &p = *panel;
    float y = 0;
    // Moves the running height down and opens a matrix for one control at that height. Each call
    // needs its own gl_pop_matrix; since the height is counted from the top of the page, one
    // control's matrix does not affect the next.
    auto at = [&y](float down) {
        y -= down;
        gl_push_matrix();
        gl_translate(0, y, 0);
    };
    at(0);
    gl_set_color(col_grey35);
    p.open_button.paint_with_frame();
    gl_pop_matrix();
    for (int i = 0; i < 5; ++i) {
        t_media_list &entry = p.lists[i];
        // The first label stands 1.4 below the Open button, the others 1.1
        // below the list before them; an open list hides what follows it.
        at(i == 0 ? 1.4f : 1.1f);
        gl_set_color(red);
        entry.label.paint();
        gl_pop_matrix();
        at(1.1f);
        gl_set_color(col_grey35);
        entry.list.paint();
        gl_pop_matrix();
        // The matrix has been popped already, so leaving here keeps the stack balanced.
        if (entry.list.is_open())
            return;
    }
    // With the lists closed the fifth one stands at 1.4 + 1.1 + 4 x 2.2 = 11.3 below the top, so
    // the information starts at 13.4.
    at(2.1f);
    // The returned height is positive and pushes the reload button and the audio settings below
    // the last line. The pop still matches the matrix opened above, as only y has changed.
    y -= draw_media_info();
    gl_pop_matrix();
    if (media && media->is_reloadable()) {
        at(1.5f);
        gl_set_color(red);
        p.reload_button.paint_with_frame();
        gl_pop_matrix();
    }
    gl_matrix_guard audio;
    gl_translate(0, y, 0);
    draw_audio_settings();
}

void kro_clip::paint_effects_tab()
{
    t_panel &p = *panel;
    // The downward steps here add up without a guard of their own; the guard in paint_panel undoes
    // them when the page is done. An open slot list ends the page, so that nothing is drawn below
    // it.
    for (int j = 0; j < effect_slot_count; ++j) {
        const t_rgba &colour = j == selected_effect_slot ? red : col_grey35;
        gl_set_color(colour);
        p.index_buttons[j].paint_with_frame();
        {
            gl_matrix_guard beside;
            gl_translate(1, 0, 0);
            gl_set_color(colour);
            p.effect_slots[j].paint();
        }
        if (p.effect_slots[j].is_open())
            return;
        gl_translate(0, -1.3, 0);
    }
    if (!global_effectregistry)
        return;
    // The name comes from the slot and not from effect_chain, because the chain leaves out empty
    // slots and its numbering can differ.
    const std::string name = p.effect_slots[selected_effect_slot].get_selection_text().utf8_string();
    if (name.empty() || name == no_effect_name || !global_effectregistry->find_loaded(name))
        return;
    gl_translate(0.1, 0, 0);
    // The number of controls is not known beforehand: they are asked for from 0 upwards until the
    // registry has no more.
    for (int m = 0;; ++m) {
        kro_widget *control = global_effectregistry->param_control(name, this, m).get_or_null();
        if (!control)
            break;
        // The step down uses the height of the control about to be drawn, so controls of different
        // heights keep a gap of 0.3.
        gl_translate(0, -(control->get_height() + 0.3), 0);
        gl_set_color(col_grey35);
        control->paint();
    }
}

float kro_clip::draw_media_info()
{
    if (!media)
        return 0;
    // The lines are made on the first call and reused at later paints. They have to be emptied
    // when the medium changes, or the old medium's data would stay on show.
    if (media_info_lines.empty()) {
        std::vector<std::string> lines;
        char text[256];
        lines.push_back(media->source_file);
        std::snprintf(text, sizeof text, "Size:%ux%u", unsigned(media->get_width()), unsigned(media->get_height()));
        lines.push_back(text);
        if (media->frame_period > 0) {
            // The frame period is in milliseconds, so 40 gives 25 fps. The test above keeps a
            // period of 0 from being divided by.
            std::snprintf(text, sizeof text, "Length:%u/%ffps", media->frame_count, 1000.0 / media->frame_period);
            lines.push_back(text);
        }
        if (!media->video_codec.empty()) {
            lines.push_back("Video: " + media->video_codec + " / " + media->pixel_format);
            if (media->video_bitrate != 0) {
                std::snprintf(text, sizeof text, "Video Bitrate:%u", unsigned(media->video_bitrate));
                lines.push_back(text);
            }
        }
        if (!media->audio_codec.empty()) {
            lines.push_back("Audio: " + media->audio_codec);
            std::snprintf(text, sizeof text, "Channels:%u / %u Hz", unsigned(media->audio_channels),
                          unsigned(media->audio_samplerate));
            lines.push_back(text);
            std::snprintf(text, sizeof text, "Audio Bitrate:%u", unsigned(media->audio_bitrate));
            lines.push_back(text);
        }
        for (const std::string &line : lines) {
            auto button = std::make_unique<kro_textbutton>(wxString::FromUTF8(line));
            button->set_bbox(0, 0, panel_control_width, 1);
            media_info_lines.push_back(std::move(button));
        }
    }
    float y = 0;
    for (size_t i = 0; i < media_info_lines.size(); ++i) {
        kro_textbutton &line = *media_info_lines[i];
        if (i > 0)
            y -= 1.1f * line.get_height();
        gl_matrix_guard at;
        gl_translate(0, y, 0);
        gl_set_color(col_grey35);
        line.paint();
    }
    // This is the distance from the first line to the last, not the full height: four lines of
    // height 1 give 3.3, a single line gives 0.
    return -y;
}

// --- mouse

void kro_clip::handle_mouse(t_widget_mouse_event &event)
{
    // The base widget sees the event first, then the command target, which gets the event code as
    // its origin, and only then does the clip's own dragging follow.
    kro_widget::handle_mouse(event);
    if (kro_widget *target = command_target.get_or_null())
        target->command(float(command_code), 0, 0, float(event.code));

    kro_widget *under = widget_registry ? widget_registry->drop_target.get_or_null() : nullptr;
    switch (event.code) {
    case mouse_press: {
        // The press records what the drag is measured from: the mouse position, the settled
        // position, the grabbed point as a fraction of the clip's width and height, and the
        // settled scale. For an event box without size the fraction is 0.
        drag_anchor[0] = float(event.x);
        drag_anchor[1] = float(event.y);
        drag_anchor[2] = placement[1];
        drag_anchor[3] = placement[2];
        const float w = event.x2 - event.x1, h = event.y2 - event.y1;
        drag_anchor[4] = w > 0 ? std::clamp((float(event.x) - event.x1) / w, 0.0f, 1.0f) : 0.0f;
        drag_anchor[5] = h > 0 ? std::clamp((float(event.y) - event.y1) / h, 0.0f, 1.0f) : 0.0f;
        drag_anchor[6] = placement[0];
        if (clip_show_hooks.raise)
            clip_show_hooks.raise(*this);
        break;
    }
    case mouse_drag: {
        if (under && under != this && under->get_type_code() == 4) {
            // The deletion area takes only a clip that no layer shows.
            if (using_layers.empty() && clip_show_hooks.remove)
                clip_show_hooks.remove(*this);
            // Returns at once, without passing the event on to the medium, since the clip may have
            // been removed just above.
            return;
        }
        auto over = [](const std::function<kro_widget *()> &hook) {
            kro_widget *widget = hook ? hook() : nullptr;
            return widget && widget->is_mouse_over();
        };
        // Outside the layer manager and the editor the clip stays where the last accepted drag
        // event put it.
        if (!over(clip_show_hooks.layer_manager) && !over(clip_show_hooks.editor))
            return;
        if (event.canvas_width <= 0 || event.canvas_height <= 0)
            return;
        const float H = float(event.canvas_height);
        // The scale follows the mouse height. On a canvas 1000 high, y = 600 gives 1.32, cut to 1;
        // y = 700 gives 0.54; y = 800 would be negative and is raised to 0.3.
        const float s = std::clamp(6 * (H - 1.3f * float(event.y)) / H, 0.3f, 1.0f);
        const float units_per_pixel = 17.0f / float(event.canvas_width);
        placement[3] = s;
        // The middle term keeps the grabbed point under the mouse while the scale changes. A clip
        // 4 wide, held at its middle and shrunk from 1 to 0.5, moves by 0.5 x 0.5 x 4 = 1 unit,
        // exactly what its middle would otherwise lose. The height works the same way.
        placement[4] = drag_anchor[2] + drag_anchor[4] * (drag_anchor[6] - s) * get_width() +
                       (float(event.x) - drag_anchor[0]) * units_per_pixel;
        placement[5] = drag_anchor[3] + drag_anchor[5] * (drag_anchor[6] - s) * get_height() +
                       (float(event.y) - drag_anchor[1]) * units_per_pixel;
        update_tooltip(s < 0.7f, true);
        break;
    }
    case mouse_release: {
        const int type = under ? under->get_type_code() : -1;
        // Released over nothing, over itself or over one of these two types, the clip settles
        // where it is drawn. Over anything else it goes back to its settled place, after having
        // been offered to the active track if the target is a track type.
        if (!under || under == this || type == 10 || type == 55) {
            placement[0] = placement[3];
            placement[1] = placement[4];
            placement[2] = placement[5];
        } else {
            if ((type == 6 || type == 5) && clip_show_hooks.place_on_active_track)
                clip_show_hooks.place_on_active_track(*this);
            placement[3] = placement[0];
            placement[4] = placement[1];
            placement[5] = placement[2];
        }
        const float cleared[7] = {50, 50, 1, 1, 0.2f, 0.2f, 1};
        std::copy(std::begin(cleared), std::end(cleared), drag_anchor);
        break;
    }
    case mouse_double_click:
        minimize();
        break;
    case mouse_left:
        set_info_text(wxString());
        break;
    default:
        break;
    }

    // Except for drags that returned early, events also go to the medium, after the clip has
    // handled them.
    if (!media)
        return;
    // The preview lies between 10 % and 90 % of the clip's height.
    const float w = event.x2 - event.x1, h = event.y2 - event.y1;
    if (w <= 0 || h <= 0)
        return;
    const float u = (float(event.x) - event.x1) / w;
    // Stretches that band to the range 0 to 1: a tenth of the height gives 0, the middle 0.5 and
    // nine tenths 1. Points outside the band are passed on with values below 0 or above 1.
    const float v = ((float(event.y) - event.y1) / h - 0.1f) * 1.25f;
    media->mouse_event(u, v, event.code);
}

void kro_clip::minimize()
{
    double x = placement[4], y = placement[5];
    kro_layer *first = nullptr;
    // Stops at the first layer that still exists. If there is none the hook is given a null layer,
    // and without a hook the clip shrinks where it is.
    for (auto &entry : using_layers)
        if ((first = entry.second.get_or_null()))
            break;
    if (clip_show_hooks.clip_position)
        clip_show_hooks.clip_position(first, x, y);
    placement[4] = float(x);
    placement[5] = float(y);
    placement[0] = placement[3] = 0.3f;
    // No snapping here: the position is taken as the hook gave it, and is then settled so that the
    // clip does not count as being moved.
    update_tooltip(true, false);
    placement[1] = placement[4];
    placement[2] = placement[5];
}

void kro_clip::update_tooltip(bool shrunk, bool snap)
{
    if (!shrunk) {
        set_help_tooltip();
        return;
    }
    if (snap) {
        // A shrunk clip snaps to steps of two thirds across, rounded down, and of a half in
        // height, rounded up: x = 2.5 becomes 2 and y = 1.2 becomes 1.5. This comes before the
        // test for a medium, so empty clips snap too.
        placement[4] = std::floor(1.5f * placement[4]) / 1.5f;
        placement[5] = std::ceil(2 * placement[5]) / 2;
    }
    if (!media)
        return;
    wxString text = wxFileName(wxString::FromUTF8(media->source_file)).GetFullName() + " / layer: ";
    for (auto &entry : using_layers) {
        kro_layer *layer = entry.second.get();  // an empty entry throws "Null pointer"
        const int slot = clip_show_hooks.layer_slot ? clip_show_hooks.layer_slot(*layer) : 0;
        // Slots are counted from 0 but shown from 1, so slot 0 reads as layer 1.
        text << wxString::Format("%d", slot + 1) << " ";
    }
    set_tooltip(text);
}
