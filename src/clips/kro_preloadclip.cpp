/*
 * Makes one clip a stored preset that is copied into the running show on demand. Whatever touches
 * tracks and layers goes through preload_show_hooks, and a hook that is not set is passed over.
 * The buttons arrive in command(), which calls trigger() and remembers the placed layer and track
 * in one of two pairs: held for Trigger, toggle for Once and Flipflop; release_placement() gives a
 * pair up. A medium is opened by name and arrives later in set_media(), which sets needs_preview;
 * collapsed paints then render until a real picture has been drawn.
 */
#include "clips/kro_preloadclip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <tinyxml.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "core/kro_glstate.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

kro_preload_show_hooks preload_show_hooks;

std::function<std::unique_ptr<kro_widget>(kro_preloadclip &)> kro_preloadclip::make_embedded_layer;
wxArrayString kro_preloadclip::track_names;
wxArrayString kro_preloadclip::layer_names;

namespace {

// Widget type codes a dragged preload acts on when released over them.
enum : int { type_deletion_area = 4, type_layer_manager = 5, type_preload_clip = 14, type_preload_button = 15 };

constexpr int live_capture_kind = 6;

// Entry 0 ("Active Track", "First Free") and no selection both give -33; "Track 1" is entry 1 and
// gives index 0, "Track 3" gives 2.
int placement_index(const kro_choice2 &choice)
{
    const int selection = choice.get_selection();
    return selection > 0 ? selection - 1 : -33;
}

// Only the release of a button (or a button value set to 0.01 or less).
bool is_release(float origin)
{
    return int(origin) == 1;
}

}  // namespace

kro_preloadclip::kro_preloadclip(unsigned place_number)
{
    kro_wptr<kro_widget> self(this);
    char number[16];
    std::snprintf(number, sizeof number, "%u", place_number);
    place_number_text = number;
    title = "Preload " + place_number_text;
    title_button.set_text(title);

    // The lists are shared by the preloads and filled by the first one made, with the track count
    // of that moment.
    if (track_names.IsEmpty() && layer_names.IsEmpty()) {
        track_names.Add(wxGetTranslation("Active Track"));
        const unsigned tracks = preload_show_hooks.track_count ? preload_show_hooks.track_count() : 0;
        for (unsigned i = 1; i <= tracks; ++i)
            track_names.Add(wxGetTranslation("Track ") + wxString::Format("%u", i));
        layer_names.Add(wxGetTranslation("First Free"));
        for (unsigned i = 1; i <= 8; ++i)
            layer_names.Add(wxGetTranslation("Layer ") + wxString::Format("%u", i));
    }
    track_placement.set_items(&track_names);
    track_placement.set_visible_rows(3);
    track_placement.set_x2(6);
    track_placement.set_tooltip(wxGetTranslation("Place this Preload on Track .."));
    track_placement.set_selection(0);
    layer_placement.set_items(&layer_names);
    layer_placement.set_visible_rows(3);
    layer_placement.set_x2(7);
    layer_placement.set_tooltip(wxGetTranslation("Place this Preload on Layer .."));
    layer_placement.set_selection(0);

    struct t_trigger {
        kro_button *button;
        const char *label;
        int code;
    };
    // Besides the command, each label gives the child's name and the widget's path: for place 3
    // the first is /kro/preload/3/Add. Changing a label changes both.
    const t_trigger triggers[] = {{&add_trigger_button, "Add", code_add},
                                  {&once_button, "Once", code_once},
                                  {&trigger_button, "Trigger", code_trigger},
                                  {&flipflop_button, "Flipflop", code_flipflop}};
    for (const t_trigger &t : triggers) {
        t.button->set_command_target(self, t.code);
        add_child(t.label, t.button);
        t.button->set_name("/kro/preload/" + place_number_text + "/" + t.label);
    }
    add_trigger_button.set_text("Add");
    once_button.set_text("Once");
    trigger_button.set_text("Trigger");
    for (kro_textbutton *b : {&add_trigger_button, &once_button, &trigger_button})
        b->alignment = 1;
    delete_button.set_command_target(self, code_delete);
    name_button.set_command_target(self, code_comment);
    set_help_tooltip();

    // Comes last because the factory is handed this preload and may read what is set up above.
    if (make_embedded_layer)
        embedded_layer_widget = make_embedded_layer(*this);
}

kro_preloadclip::~kro_preloadclip()
{
    // The layer leaves the preload's layer users while the preload is whole.
    embedded_layer_widget.reset();
    track_placement.set_items(nullptr);
    layer_placement.set_items(nullptr);
}

void kro_preloadclip::set_help_tooltip()
{
    set_tooltip(wxGetTranslation("Preload Clip: Click to Open Settings"));
}

kro_effectuser kro_preloadclip::effect_user()
{
    kro_effectuser user = kro_clip::effect_user();
    user.place_open = settings_open;
    return user;
}

// --- triggering

kro_wptr<kro_layer> kro_preloadclip::trigger(int placement)
{
    // Copies the preload, places the copy and returns its layer, or an empty pointer on failure.
    // The placement argument says which pair remembers it: 1 the held one, 2 the toggle one, 0
    // neither.
    const kro_preload_show_hooks &hooks = preload_show_hooks;
    if (!get_media() || !hooks.free_layer_count || !hooks.create_clip_copy || !hooks.place_clip)
        return {};
    const int track_index = placement_index(track_placement);
    const int slot = placement_index(layer_placement);
    // The track the preload goes to decides, not the active one.
    if (hooks.free_layer_count(track_index) <= 0)
        return {};
    // Copied only after the check for a free layer, so that a full track leaves no copy behind.
    kro_wptr<kro_clip> copy = hooks.create_clip_copy(*this);
    if (!copy)
        return {};
    kro_wptr<kro_layer> placed = hooks.place_clip(copy, track_index, slot);
    // A copy that found no layer would be left without a user, so it is taken out again.
    if (!placed && hooks.remove_clip)
        hooks.remove_clip(copy);
    kro_wptr<kro_track> track = placed && hooks.active_track ? hooks.active_track() : kro_wptr<kro_track>();
    if (placement == 1) {
        held_layer = placed;
        held_track = track;
    } else if (placement == 2) {
        toggle_layer = placed;
        toggle_track = track;
    }
    if (kro_layer *layer = placed.get_or_null())
        if (hooks.dress_layer)
            hooks.dress_layer(*layer, *this);
    return placed;
}

kro_wptr<kro_layer> kro_preloadclip::trigger_on_layer(const kro_wptr<kro_layer> &layer)
{
    // Exchanges the clip on a layer that already exists, so neither pair is touched and no free
    // layer is looked for. If the layer is gone, the preload is placed like a new one. The layer
    // is returned even when no copy could be made.
    if (!get_media())
        return {};
    kro_layer *target = layer.get_or_null();
    if (!target)
        return trigger(0);
    const kro_preload_show_hooks &hooks = preload_show_hooks;
    if (!hooks.create_clip_copy || !hooks.set_layer_clip)
        return {};
    kro_wptr<kro_clip> copy = hooks.create_clip_copy(*this);
    if (copy)
        hooks.set_layer_clip(*target, copy);
    return layer;
}

kro_wptr<kro_layer> kro_preloadclip::press_trigger()
{
    command(code_trigger, 0, 0, 0);
    return held_layer;
}

void kro_preloadclip::release_placement(int placement)
{
    kro_wptr<kro_layer> *layer = placement == 1 ? &held_layer : placement == 2 ? &toggle_layer : nullptr;
    kro_wptr<kro_track> *track = placement == 1 ? &held_track : placement == 2 ? &toggle_track : nullptr;
    if (!layer)
        return;
    // Either may have gone in the meantime; then there is nothing to release and just the reset
    // below remains.
    if (*layer && *track && preload_show_hooks.release_layer)
        preload_show_hooks.release_layer(*track, *layer);
    // Forgotten now, not when the track destroys the layer: a press in the
    // same frame places a new one.
    layer->reset();
    track->reset();
}

void kro_preloadclip::command(float code_value, float value, float value2, float origin)
{
    const int code = int(code_value);
    // Codes outside the range, and 42 in any case, go to the base clip.
    if (code < code_add || code > code_comment || code == 42) {
        kro_clip::command(code_value, value, value2, origin);
        return;
    }
    switch (code) {
    case code_add:
        if (is_release(origin))
            trigger(0);
        break;
    case code_once:
        if (!is_release(origin))
            break;
        if (!toggle_layer)
            trigger(2);
        if (kro_layer *layer = toggle_layer.get_or_null()) {
            kro_wptr<kro_clip> shown = preload_show_hooks.layer_clip ? preload_show_hooks.layer_clip(*layer)
                                                                      : kro_wptr<kro_clip>();
            // When the progress reaches the end, the clip sends code_once_ended to this preload,
            // which then releases the toggle pair.
            if (kro_clip *clip = shown.get_or_null())
                clip->publish_time_variables("(progress_as_ms)>=(end_as_ms)", kro_wptr<kro_widget>(this),
                                             code_once_ended);
        }
        break;
    case code_trigger:
        // A press places, the release takes the layer away again. A repeated press while the layer
        // is held adds no second one.
        if (int(origin) == 0) {
            if (!held_layer)
                trigger(1);
        } else if (is_release(origin)) {
            release_placement(1);
        }
        break;
    case code_flipflop:
        if (!is_release(origin))
            break;
        // Once and Flipflop share this pair, so a click here also ends a layer that Once has
        // placed. If the layer has vanished by itself, the click places a new one.
        if (!toggle_track || !toggle_layer)
            trigger(2);
        else
            release_placement(2);
        break;
    case code_delete:
        if (is_release(origin) && current_asker().message_box(wxGetTranslation("Clear preload?"),
                                                              wxGetTranslation("Clear preload?"),
                                                              wxYES_NO) == wxID_YES) {
            clear();
            widget_show_changed();
        }
        break;
    case code_once_ended:
        release_placement(2);
        break;
    case code_comment:
        if (int(origin) == 9) {
            edit_comment();
            widget_show_changed();
        }
        break;
    default:
        break;
    }
}

void kro_preloadclip::edit_comment()
{
    // The medium's own name is not a comment. With a medium called a.mov, an emptied field shows
    // a.mov again and the comment stays empty, so a later medium can show its own name; other text
    // becomes the comment.
    kro_cached_media *medium = get_media();
    if (medium) {
        const wxString own = wxString::FromUTF8(medium->display_name());
        if (name_button.get_text().empty())
            name_button.set_text(own);
        if (name_button.get_text() == own) {
            comment.clear();
            return;
        }
    }
    comment = name_button.get_text();
}

// --- the medium

void kro_preloadclip::set_media(kro_cached_media *medium)
{
    kro_clip::set_media(medium);
    needs_preview = true;
    if (!medium)
        return;
    // Without a medium the function has already returned, so the old name stays on the button. A
    // comment goes before the medium's name.
    name_button.set_text(!comment.empty() ? comment : wxString::FromUTF8(medium->display_name()));
    if (medium->kind() == live_capture_kind)
        set_play_mode("loop");
}

void kro_preloadclip::set_media_by_name(const std::string &name, bool ask)
{
    // Answering no keeps comment and settings but still changes the medium. With ask false an
    // occupied preload is cleared without a question; an empty one is not cleared first.
    if (ask) {
        if (current_asker().message_box(wxGetTranslation("Reset clip?"), wxGetTranslation("Reset clip?"),
                                        wxYES_NO) == wxID_YES)
            clear();
    } else if (get_media()) {
        clear();
    }
    if (!global_mediacache) {
        set_media(nullptr);
        return;
    }
    // The file opens on a worker; the cel takes the medium once it is ready.
    open_media_for_clip(name, [this](kro_cached_media *medium) { set_media(medium); });
}

void kro_preloadclip::clear()
{
    name_button.set_text(wxString());
    comment.clear();
    reset_state();
    if (kro_layer *layer = embedded_layer.get_or_null())
        if (preload_show_hooks.reset_layer)
            preload_show_hooks.reset_layer(*layer);
    layer_placement.set_selection(0);
    track_placement.set_selection(0);
}

bool kro_preloadclip::display_name(wxString &out)
{
    // A comment goes before the file name, of which the path is dropped: /clips/a.mov gives a.mov.
    // With neither, out keeps its value and the result is false.
    if (!comment.empty()) {
        out = comment;
        return true;
    }
    if (kro_cached_media *medium = get_media()) {
        out = wxFileName(wxString::FromUTF8(medium->source_file)).GetFullName();
        return true;
    }
    return false;
}

// --- opening and closing the place

void kro_preloadclip::open_settings()
{
    seek_to_in_point();
    // From now on effect_user() reports the place as open and chunks_needed() passes -1 in place
    // of a computed count.
    settings_open = true;
}

void kro_preloadclip::close_settings()
{
    settings_open = false;
    needs_preview = true;
    kro_cached_media *medium = get_media();
    if (!medium)
        return;
    medium->release_user(this);
    position_slider.set_value(keyin_slider.get_value());
    seek();
    // The question comes last in the chain, so it is put just for a stopped oneshot clip of fewer
    // than 125 frames; answering no leaves the speed at 0.
    if (play_mode_name() == "oneshot" && medium->frame_count < 125 && speed_factor() == 0 &&
        current_asker().message_box(
            wxGetTranslation("This clip is stopped (oneshot mode?). It will not play. Do you want to reset the speed?"),
            wxGetTranslation("Reset Speed"), wxYES_NO) == wxID_YES)
        set_speed_factor(last_speed_factor);
}

void kro_preloadclip::update_preview()
{
    kro_cached_media *medium = get_media();
    if (!medium)
        return;
    // Asked before rendering: a frame that arrives during the render may
    // have missed it. Kept only from a render of this paint (one made
    // earlier in the frame may be older than the frame) that drew the
    // medium's picture: the conversion of a placeholder is black too.
    const bool frame_there = medium->frame_ready(this, int(current_frame));
    // A changed count after the base call shows that the render happened in this very call.
    const int renders = rendered_frames;
    kro_clip::update_preview();
    if (!frame_there || rendered_frames == renders || !medium->frame_shown(this) || rendered_texture == 0 ||
        rendered_texture == texture_pool().placeholder_rgb())
        return;  // tried again at the next collapsed paint
    // From here refresh_preview() skips rendering, so the claim on the medium's frames can go.
    needs_preview = false;
    medium->release_user(this);
}

bool kro_preloadclip::chunks_needed(std::vector<long> &chunks, int seconds)
{
    if (settings_open)
        return kro_clip::chunks_needed(chunks, -1);
    (void)seconds;
    double ms_per_frame = 0, factor = 1;
    published_rate(ms_per_frame, factor);
    if (ms_per_frame <= 0)
        return kro_clip::chunks_needed(chunks, 1);
    // Faster frames ask for more chunks: 40 ms per frame at factor 1 is 25 per second and gives 25
    // / 50 + 1 = 1, while 10 ms is 100 per second and gives 3. The seconds argument is not used.
    const int per_second = int(float(double(1000.0f / float(ms_per_frame)) * factor));
    return kro_clip::chunks_needed(chunks, per_second / 50 + 1);
}

// --- mouse and drops

void kro_preloadclip::take_over(kro_preloadclip &target)
{
    // The clip is copied in either case; with shift held the steps after it, layer settings and
    // placements, are left out.
    target.copy_from(*this);
    if (preload_show_hooks.shift_down && preload_show_hooks.shift_down())
        return;
    kro_layer *mine = embedded_layer.get_or_null();
    kro_layer *theirs = target.embedded_layer.get_or_null();
    if (mine && theirs && preload_show_hooks.copy_layer_settings)
        preload_show_hooks.copy_layer_settings(*theirs, *mine);
    target.layer_placement.set_selection(layer_placement.get_selection());
    target.track_placement.set_selection(track_placement.get_selection());
}

void kro_preloadclip::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    kro_widget *hovered = widget_registry ? widget_registry->drop_target.get_or_null() : nullptr;
    // A release over another widget is a drop. The branch returns at its end, so the command
    // target never hears of it and the place does not open.
    if (event.code == mouse_release && hovered && hovered != this) {
        switch (hovered->get_type_code()) {
        case type_deletion_area:
            set_media(nullptr);
            break;
        case type_layer_manager:
            press_trigger();
            break;
        case type_preload_clip:
            // The type code is what makes the cast valid, so no widget of another class may return
            // 14.
            take_over(*static_cast<kro_preloadclip *>(hovered));
            break;
        case type_preload_button: {
            // An empty place shows its button, whose parent is the clip to fill. Dropping on the
            // preload's own button does nothing.
            kro_widget *owner = hovered->get_parent().get_or_null();
            if (owner && owner != this && owner->get_type_code() == type_preload_clip)
                take_over(*static_cast<kro_preloadclip *>(owner));
            break;
        }
        default:
            break;
        }
        return;
    }
    if (kro_widget *target = command_target.get_or_null())
        target->command(float(command_code), 0, 0, float(event.code));
    if (kro_cached_media *medium = get_media()) {
        const float w = bbox.x2 - bbox.x1, h = bbox.y2 - bbox.y1;
        if (w > 0 && h > 0 && event.x2 > event.x1 && event.y2 > event.y1) {
            // The pointer in the box's fractions, from the window rectangle.
            const float fx = (float(event.x) - event.x1) / (event.x2 - event.x1);
            const float fy = (float(event.y) - event.y1) / (event.y2 - event.y1);
            // The picture is taken to fill the box's height from 0.1 to 0.9: fy 0.1 gives 0, 0.5
            // gives 0.5 and 0.9 gives 1. Outside that strip the value leaves the range 0 to 1.
            medium->mouse_event(fx, (fy - 0.1f) * 1.25f, event.code);
        }
    }
}

// --- persistence

void kro_preloadclip::save_description(TiXmlElement *element)
{
    element->SetAttribute("track_placement_index", track_placement.get_selection());
    element->SetAttribute("layer_placement_index", layer_placement.get_selection());
    if (!comment.empty())
        element->SetAttribute("comment", comment.utf8_string().c_str());
    // The embedded layer writes into the same element as the clip would, so its output has to hold
    // the clip part too, or load_xml() finds no "Clip".
    if (kro_widget *layer = embedded_layer_widget.get())
        layer->save_xml(element);
    else
        kro_clip::save_xml(element);
}

void kro_preloadclip::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    const char *track_text = element->Attribute("track_placement_index");
    const char *layer_text = element->Attribute("layer_placement_index");
    // A missing index becomes -1, which lies outside the lists and so leaves the selection alone.
    load_from_xml(element->FirstChildElement("Clip"), element->FirstChildElement("Layer"),
                  track_text ? std::atoi(track_text) : -1, layer_text ? std::atoi(layer_text) : -1, context);
    const char *stored = element->Attribute("comment");
    comment = stored ? wxString::FromUTF8(stored) : wxString();
    // Covers a medium that is already there; one that arrives later takes the comment in
    // set_media().
    if (!comment.empty())
        name_button.set_text(comment);
}

void kro_preloadclip::load_from_xml(TiXmlElement *clip_element, TiXmlElement *layer_element, int track_index,
                                    int layer_index, intptr_t context)
{
    if (clip_element)
        kro_clip::load_xml(clip_element, context);
    if (layer_element)
        if (kro_widget *layer = embedded_layer_widget.get())
            layer->load_xml(layer_element, context);
    // An index outside the lists leaves the selection as it was.
    track_placement.set_selection(track_index);
    layer_placement.set_selection(layer_index);
}

// --- drawing

void kro_preloadclip::refresh_preview()
{
    seek_to_in_point();
    if (needs_preview)
        update_preview();
}

void kro_preloadclip::row_widths(float row, float (&parts)[5]) const
{
    // Each labelled button (the delete cross too) gets its text's width and
    // two and a half pixels on each side, measured at the scale the row was
    // last painted at; the play symbol takes what is left. Before the first
    // paint, or without a text renderer, the labels' lengths share the row.
    const kro_textbutton *labelled[] = {&add_trigger_button, &once_button, &trigger_button, &delete_button};
    const int slot[] = {0, 1, 2, 4};
    const float painted_units = trigger_button.bbox.x2 - trigger_button.bbox.x1;
    // Pixels per unit, read off the Trigger button for the whole row: 2 units painted 80 pixels
    // wide give 40. A text of 35 pixels then needs (35 + 5) / 40 = 1 unit. A button not yet
    // painted gives 0, which chooses the estimate below and avoids the division.
    const float per_unit =
        painted_units > 0 ? (trigger_button.window_rect.x2 - trigger_button.window_rect.x1) / painted_units : 0;
    float labels = 0;
    for (int i = 0; i < 4; ++i) {
        const wxString text = labelled[i]->get_text();
        const float measured = text_renderer_instance && per_unit > 0
                                   ? text_renderer_instance->baked_width(text.utf8_string(), int(labelled[i]->font_size))
                                   : 0;
        parts[slot[i]] = measured > 0 ? (measured + 5) / per_unit : float(text.length() + 1) * row / 20.0f;
        labels += parts[slot[i]];
    }
    // The play symbol keeps at least a third of the row's height; a row too
    // short for all of it shrinks every button alike.
    parts[3] = std::max(row - labels, 0.66f * row / 5 / 3);
    const float total = labels + parts[3];
    // Widths that add up to 12 in a row of 10 are each multiplied by 10 / 12, so the row's ends
    // stay put.
    if (total > row)
        for (float &part : parts)
            part *= row / total;
}

void kro_preloadclip::paint_collapsed()
{
    refresh_preview();
    const float x1 = bbox.x1, y1 = bbox.y1, x2 = bbox.x2, y2 = bbox.y2;
    const float w = x2 - x1;
    const t_rgba colour = gl_get_color();
    paint_box();
    // The preview lies just above the box's fill.
    if (has_preview_texture()) {
        gl_translate(0, 0, 0.005f);
        draw_texture_fitted(preview_texture(), w, w * 0.35f);
        gl_translate(0, 0, -0.005f);
    }
    gl_set_color(colour);

    gl_push_matrix();
    gl_translate(0, 0, 0.01);
    gl_set_color(col_grey35);
    // Height of the title and name strips: a width of 10.5 gives 2, and the buttons get 0.66 of
    // it, 1.32.
    const float e = w / 5.25f;
    // The five buttons stand side by side along the whole bottom edge.
    kro_button *buttons[] = {&add_trigger_button, &once_button, &trigger_button, &flipflop_button, &delete_button};
    float parts[5];
    row_widths(w - 0.04f, parts);
    float x = x1 + 0.02f;
    for (int i = 0; i < 5; ++i) {
        gl_push_matrix();
        gl_translate(x, y1 + 0.02f, 0);
        // Placed by the translation, sized by the box. The Trigger button's box and its painted
        // rectangle serve row_widths() at the next paint.
        buttons[i]->set_bbox(0, 0, parts[i], 0.66f * e);
        gl_set_color(col_grey35);
        buttons[i]->paint_with_frame();
        gl_pop_matrix();
        x += parts[i];
    }
    gl_set_color(col_grey35);
    // Title and name share one box and are moved up by translations: the title above the button
    // row, the name to the top edge. The name's box is set on each paint, as paint_open() gives it
    // another width.
    title_button.set_bbox(x1, y1, x2, e);
    name_button.set_bbox(x1, y1, x2, e);
    gl_push_matrix();
    gl_translate(0, e, 0);
    title_button.paint();
    gl_pop_matrix();
    gl_push_matrix();
    gl_translate(0, y2 - e, 0);
    gl_set_color(col_grey35);  // the title's text leaves its own colour
    name_button.paint();
    gl_pop_matrix();
    gl_pop_matrix();
    gl_set_color(colour);
}

void kro_preloadclip::paint_open()
{
    const t_rgba colour = gl_get_color();
    const float w = get_width(), h = get_height();
    gl_push_matrix();
    gl_translate(2 * w - close_button.get_width() - 0.25f, close_button.get_height() + h, 1);
    gl_set_color(col_grey35);
    close_button.paint_with_frame();
    gl_pop_matrix();

    // The medium's information with the two placement lists under it, at
    // 0.3 of the size, below the clip's box, where they cover neither the
    // picture nor the layer's controls.
    gl_push_matrix();
    gl_translate(bbox.x1, bbox.y1 - 0.1f - 0.3f, 0.01f);
    gl_scale(0.3f, 0.3f, 1);
    name_button.set_x2(13.0f);
    gl_set_color(col_grey35);
    // The information's height is known only after drawing it; the lists are moved down by it plus
    // their own height, so they hang under it.
    const float below = draw_media_info();
    gl_set_color(col_grey35);
    gl_translate(0, -(below + track_placement.get_height() + 0.1f), 0);
    track_placement.paint();
    gl_translate(track_placement.get_width() + 0.1f, 0, 0);
    layer_placement.paint();
    gl_pop_matrix();

    gl_set_color(colour);
    kro_clip::paint();
    // The picture lies just above the box's fill.
    if (get_media()) {
        render_effects();
        gl_translate(0, 0, 0.005f);
        output_texture();
        gl_translate(0, 0, -0.005f);
    }
    paint_controls();
    // The layer's controls show to the right of the box, level with its top, and only while
    // panel_choice stands at 0.5 or less.
    if (get_media() && panel_choice.get_value() <= 0.5f)
        if (kro_widget *layer = embedded_layer_widget.get()) {
            gl_push_matrix();
            gl_translate(bbox.x2 - bbox.x1 + 0.05f, bbox.y2 - bbox.y1, 0);
            gl_set_color(col_grey35);
            layer->paint();
            gl_pop_matrix();
        }
    gl_set_color(colour);
}
