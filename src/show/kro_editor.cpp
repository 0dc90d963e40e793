#include "show/kro_editor.h"

#include <algorithm>

#include <wx/intl.h>

#include "audio/kro_linksunten.h"
#include "clips/kro_clip.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "effects/kro_render.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_widgetregistry.h"

kro_editor *global_editor = nullptr;

kro_editor::kro_editor()
{
    new_clip_button.set_text(wxGetTranslation("New Clip .."));
    new_clip_button.set_bbox(0, 0, 2.5f, 1.0f);
    new_clip_button.set_command_target(kro_wptr<kro_widget>(this), 0);
    active_only_label.set_text(wxGetTranslation("Show active track only"));
    active_only_label.set_tooltip(wxGetTranslation("Only clips on active tracks are visible"));
    active_only_label.set_bbox(0, 0, 2.0f, 1.0f);
    active_only_toggle.set_bbox(0, 0, 0.5f, 1.0f);
    active_only_toggle.set_command_target(kro_wptr<kro_widget>(this), 5);
    set_tooltip(wxGetTranslation("editor - doubleclick to open file dialog"));
    global_editor = this;
}

kro_editor::~kro_editor()
{
    while (!clips.empty()) {
        const size_t before = clips.size();
        try {
            remove_clip(clips.back());
        } catch (...) {
            // An entry whose clip is gone; it is dropped below.
        }
        if (clips.size() == before)
            clips.pop_back();
    }
    if (global_editor == this)
        global_editor = nullptr;
}

void kro_editor::command(float code, float, float, float origin)
{
    const unsigned c = code > 0 ? unsigned(code) : 0u;
    const unsigned o = origin > 0 ? unsigned(origin) : 0u;
    if (o == 1 && c == 0 && global_mediacache)
        global_mediacache->open_default_clip();
}

kro_wptr<kro_clip> kro_editor::create_clip()
{
    return kro_wptr<kro_clip>(new kro_clip);
}

kro_wptr<kro_clip> kro_editor::create_clip_for_media(kro_cached_media *medium)
{
    kro_wptr<kro_clip> clip = create_clip();
    clip->set_media(medium);
    clip->set_target_position(0.2f, 2.0f);
    clips.push_back(clip);
    return clip;
}

void kro_editor::raise_clip(const kro_wptr<kro_clip> &clip)
{
    auto found = std::find(clips.begin(), clips.end(), clip);
    if (found == clips.end())
        return;
    kro_wptr<kro_clip> kept = *found;
    clips.erase(found);
    clips.push_back(kept);
}

bool kro_editor::remove_clip(const kro_wptr<kro_clip> &clip)
{
    kro_clip *object = clip.get();  // throws "Null pointer" for an empty pointer
    if (object->get_type_code() == 14)
        return true;  // preload clips belong to their places
    auto found = std::find(clips.begin(), clips.end(), clip);
    if (found == clips.end())
        return false;
    clips.erase(found);
    if (app_shutting_down || !widget_registry) {
        delete object;
        return true;
    }
    kro_wptr<kro_widget> widget(object);
    widget_registry->remove_overlay(widget);
    widget_registry->queue_deletion(widget);
    return true;
}

float kro_editor::bottom_panel_height() const
{
    return analyser_panel ? analyser_panel->get_height() : 0.5f;
}

void kro_editor::paint()
{
    gl_matrix_mode_modelview();
    gl_push_matrix();
    // z = 0 lies on the far plane, where the cleared depth hides it.
    gl_translate(0, 0, 0.001);
    gl_set_color(col_grey15);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    if (is_live_editor_tab_active())
        paint_live_editor_page();
    gl_pop_matrix();
    gl_pop_matrix();
}

void kro_editor::paint_live_editor_page()
{
    const float h = bottom_panel_height();
    gl_push_matrix();
    gl_translate(0.1, bbox.y1 + h + 0.1, 0.01);
    gl_scale(1, 1.0 / 3.0, 1);
    gl_set_color(col_grey35);
    active_only_label.paint_with_frame();
    gl_push_matrix();
    gl_translate(active_only_label.get_width(), 0, 0);
    active_only_toggle.paint_with_frame();
    gl_pop_matrix();
    gl_translate(0, 1, 0);  // one third of a unit higher
    new_clip_button.paint_with_frame();
    gl_pop_matrix();

    // The clips, one unit higher, each next one 0.1 above the one before.
    // Without layers every clip is rendered here.
    gl_push_matrix();
    gl_translate(0, 0, 1);
    const std::vector<kro_wptr<kro_clip>> order = clips;  // a paint may raise or remove clips
    for (const kro_wptr<kro_clip> &entry : order) {
        kro_clip *clip = entry.get_or_null();
        if (!clip)
            continue;
        clip->render_effects();
        clip->output_texture();
        clip->paint_controls();
        clip->paint();
        gl_translate(0, 0, 0.1);
    }
    gl_pop_matrix();
}

void kro_editor::keystone_output_pass(unsigned target)
{
    if (!keystone_fbo)
        keystone_fbo.reset(new FramebufferObject);
    render_copy_bound_texture(*keystone_fbo, target);
}
