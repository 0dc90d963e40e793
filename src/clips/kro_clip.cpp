#include "clips/kro_clip.h"

#include <algorithm>
#include <cmath>

#include <wx/intl.h>

#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"

namespace {

const t_rgba red{0.6f, 0, 0, 1};

// The width of the media lists and the buttons of the panel, in panel units.
const float panel_control_width = 13.0f;

struct t_list_kind {
    const char *label;
    int code;
    unsigned rows;
};
const t_list_kind list_kinds[5] = {
    {"Video Media", kro_clip::code_video_list, 8},  {"Live Media", kro_clip::code_live_list, 3},
    {"Flash Media", kro_clip::code_flash_list, 8},  {"Pictures", kro_clip::code_picture_list, 8},
    {"Text", kro_clip::code_text_list, 1},
};

wxArrayString *registry_list(int index)
{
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
    case 0: case kro_kind_quicktime: case kro_kind_picturefolder: case kro_kind_ffmpeg: return 0;
    case kro_kind_livecapture: return 1;
    case kro_kind_swf: return 2;
    case kro_kind_picture: return 3;
    case kro_kind_text: return 4;
    default: return -1;
    }
}

}  // namespace

kro_clip::kro_clip()
{
    bbox = {0, 0, 4, 4};
    kro_wptr<kro_widget> self(this);
    panel_choice.set_command_target(self, code_panel);
    reset_controls();
    set_help_tooltip();
}

kro_clip::~kro_clip()
{
    panel.reset();
    try {
        set_media(nullptr);
    } catch (...) {
        // A destructor never throws; the medium forgets the clip by its address.
    }
}

void kro_clip::reset_controls()
{
    current_frame = 0;
}

void kro_clip::collect_loadahead_chunks(std::vector<long> &first_frames, double)
{
    // Without the play clock the clip stays on its current frame: the chunk
    // of that frame is all it plays next.
    if (!media || media->kind() > 3)
        return;
    const long frame = static_cast<long>(std::max(0.0f, current_frame));
    first_frames.push_back(frame / 50 * 50);
}

void kro_clip::set_target_position(float x, float y)
{
    placement[1] = placement[4] = x;
    placement[2] = placement[5] = y;
}

void kro_clip::set_media(kro_cached_media *medium)
{
    if (medium == media)
        return;
    kro_wptr<kro_clip> self(this);
    if (media) {
        media->update_clip_users(false, self);
        media->attach_clip(false, self);
    }
    if (medium) {
        medium->update_clip_users(true, self);
        medium->attach_clip(true, self);
    }
    media = medium;
    rendered_texture = 0;
    last_rendered_frame = -1;
    if (media) {
        current_frame = 0;
        select_media_in_lists();
        set_help_tooltip();
    }
}

void kro_clip::set_help_tooltip()
{
    set_tooltip(wxGetTranslation("Clip: '+' creates a Layer"));
    if (media && media->kind() == kro_kind_text)
        set_tooltip(wxGetTranslation("Text media. Doubleclick media to change text"));
}

void kro_clip::set_media_by_name(const std::string &name, bool)
{
    if (!global_mediacache)
        return;
    std::string copy = name;
    set_media(global_mediacache->get_media(copy, false, false));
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
    if (index >= 0)
        panel->lists[index].list.set_selection_by_text(wxString::FromUTF8(media->source_file));
}

void kro_clip::build_panel()
{
    if (panel)
        return;
    panel.reset(new t_panel);
    kro_wptr<kro_widget> self(this);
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
    select_media_in_lists();
}

void kro_clip::command(float code_value, float, float, float origin)
{
    const int code = static_cast<int>(code_value);
    const int from = static_cast<int>(origin);  // the mouse code or value origin
    if (code >= code_video_list && code <= code_text_list) {
        if (from != 1 || !panel || !global_mediacache)
            return;
        const kro_choice2 &list = panel->lists[code - code_video_list].list;
        if (list.items && list.get_selection() >= 0 && size_t(list.get_selection()) < list.items->GetCount())
            set_media_by_name(list.get_selection_text().utf8_string(), false);
        return;
    }
    switch (code) {
    case code_open:
        if (from == 1 && global_mediacache && global_mediacache->load_dialog(true))
            set_media_by_name(global_mediacache->current_file().utf8_string(), false);
        break;
    case code_panel:
        if ((from == 0 || from == 1) && panel_choice.get_value() > 0.5f)
            build_panel();
        break;
    case code_reload:
        if (from == 1 && media && global_mediacache)
            set_media(global_mediacache->reload_media(media->source_file));
        break;
    default:
        break;
    }
}

void kro_clip::render_effects()
{
    const int frame = frame_counter.load();
    if (frame == last_rendered_frame)
        return;
    last_rendered_frame = frame;
    if (!media) {
        rendered_texture = texture_pool().placeholder_rgb();
    } else {
        int width, height;
        media->get_frame_size(width, height);
        const int shown_frame = static_cast<int>(std::max(0.0f, current_frame));
        const int texture = global_effectregistry
                                ? global_effectregistry->apply(media, 0, media->conversion_shader_name(), this, this,
                                                               shown_frame, width, height)
                                : -33;
        rendered_texture = texture > 0 ? unsigned(texture) : texture_pool().placeholder_rgb();
    }
    ++rendered_frames;
}

void kro_clip::output_texture()
{
    if (rendered_texture == 0)
        render_effects();
    gl_translate(0, 0, 0.01);
    draw_texture_fitted(rendered_texture, get_width(), get_width() * 0.75f);
    gl_translate(0, 0, -0.01);
}

void kro_clip::draw_texture_fitted(unsigned texture, float w, float h)
{
    int media_width = 0, media_height = 0;
    if (media)
        media->get_frame_size(media_width, media_height);
    if (!media || media_width <= 0 || media_height <= 0)
        return;
    const float a = w / 2, b = h / 2;
    const float e = get_width() / 2, f = get_height() / 2;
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

void kro_clip::paint()
{
    gl_push_matrix();
    gl_translate(placement[4], placement[5], 0);
    gl_scale(placement[3], placement[3], 1);
    // A clip being moved floats above the others.
    const bool moving = placement[4] != placement[1] && placement[5] != placement[2];
    if (moving)
        gl_translate(0, 0, 0.2);
    gl_set_color(col_grey15);
    kro_widget::paint();
    gl_set_color(col_grey75);
    gl_translate(0, 0, 0.01);
    draw_bbox_outline();
    gl_pop_matrix();
}

void kro_clip::paint_controls()
{
    if (current_scale() < 0.7f)
        return;
    gl_push_matrix();
    gl_translate(current_x(), current_y(), 0.02);
    gl_scale(current_scale(), current_scale(), 1);
    gl_push_matrix();
    gl_translate(bbox.x2 - 0.25, bbox.y2 - 0.25, 0);
    gl_scale(0.45, 0.45, 1);
    gl_set_color(col_grey35);
    panel_choice.paint();
    gl_pop_matrix();
    if (panel_choice.get_value() > 0.5f) {
        if (!panel)
            build_panel();
        gl_translate(get_width(), 0, 0.01);
        paint_panel();
    }
    gl_pop_matrix();
}

void kro_clip::paint_panel()
{
    // The panel's box, then its contents from its top edge down, a quarter of
    // a unit for each of their units.
    const float top = 4.0f;
    gl_set_color(col_grey35);
    t_rect(0, 0, 3.5f, top).fill();
    gl_push_matrix();
    gl_translate(0.05, top, 0.01);
    gl_scale(0.25, 0.25, 1);

    // Each control is placed below the one before and drawn at its origin.
    float y = 0;
    auto place = [&y](float down) {
        y -= down;
        gl_push_matrix();
        gl_translate(0, y, 0);
    };
    place(2.8f);
    gl_set_color(col_grey35);
    panel->open_button.paint_with_frame();
    gl_pop_matrix();

    for (int i = 0; i < 5; ++i) {
        t_media_list &entry = panel->lists[i];
        // The first label stands 1.4 below the Open button, the others 1.1
        // below the list before them; an open list hides what follows it.
        place(i == 0 ? 1.4f : 1.1f);
        gl_set_color(red);
        entry.label.paint();
        gl_pop_matrix();
        place(1.1f);
        gl_set_color(col_grey35);
        entry.list.paint();
        gl_pop_matrix();
        if (entry.list.is_open()) {
            gl_pop_matrix();
            return;
        }
    }
    if (media && media->is_reloadable()) {
        place(2.1f + 1.5f);
        gl_set_color(red);
        panel->reload_button.paint_with_frame();
        gl_pop_matrix();
    }
    gl_pop_matrix();
}
