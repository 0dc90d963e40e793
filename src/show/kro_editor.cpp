#include "show/kro_editor.h"

#include <algorithm>

#include <wx/intl.h>

#include "audio/kro_linksunten.h"
#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "effects/kro_render.h"
#include "media/kro_compressthread.h"
#include "media/kro_globalmediacache.h"
#include "widgets/kro_widgetregistry.h"

kro_editor *global_editor = nullptr;

namespace {

constexpr int first_tab_code = 100;

struct tab_text {
    const char *label;
    const char *hint;
};

tab_text text_of(kro_editor::t_tabtype kind)
{
    switch (kind) {
    case kro_editor::tab_live_editor:
        return {"Live Editor", "editor - doubleclick to open file dialog"};
    case kro_editor::tab_capture:
        return {"Capture", "capture - lock capturing at the capture progress bars"};
    }
    return {"", ""};
}

}  // namespace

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
    compression_list.set_bbox(0, 0, 30, 30);
    global_editor = this;

    tab_kinds = {tab_live_editor, tab_capture};
    active_tab = 0;
    set_tooltip(wxGetTranslation("editor - doubleclick to open file dialog"));
    for (size_t i = 0; i < tab_kinds.size(); ++i) {
        auto *button = new kro_textbutton(wxGetTranslation(text_of(tab_kinds[i]).label));
        button->alignment = 1;
        button->set_command_target(kro_wptr<kro_widget>(this), first_tab_code + int(i));
        tab_buttons.push_back(kro_wptr<kro_textbutton>(button));
    }
    singleton_ref<kro_config> cfg;
    switch_tab(cfg->get_int("/windows/misc/editor", "last_active_tab", 0));
}

kro_editor::~kro_editor()
{
    try {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/windows/misc/editor", "last_active_tab", active_tab);
    } catch (...) {
        log_message("editor: the last tab could not be stored");
    }
    for (kro_wptr<kro_textbutton> &button : tab_buttons)
        delete button.get_or_null();
    tab_buttons.clear();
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
    if (o != 1)
        return;
    if (c == 0 && global_mediacache)
        global_mediacache->open_default_clip();
    else if (c >= unsigned(first_tab_code) && c < unsigned(first_tab_code) + tab_kinds.size())
        switch_tab(int(c) - first_tab_code);
}

kro_editor::t_tabtype kro_editor::active_kind() const
{
    if (active_tab < 0 || size_t(active_tab) >= tab_kinds.size())
        return t_tabtype(-1);
    return tab_kinds[size_t(active_tab)];
}

void kro_editor::switch_tab(int index)
{
    if (index < 0 || size_t(index) >= tab_kinds.size())
        return;
    active_tab = index;
    set_tooltip(wxGetTranslation(text_of(tab_kinds[size_t(index)]).hint));
}

void kro_editor::show_live_editor_tab()
{
    auto found = std::find(tab_kinds.begin(), tab_kinds.end(), tab_live_editor);
    if (found != tab_kinds.end())
        active_tab = int32_t(found - tab_kinds.begin());
}

void kro_editor::update_compression_progress(kro_cached_media *medium, int done, int total)
{
    compression_list.update_progress(medium, total, done);
}

void kro_editor::set_compression_tasks(const std::map<kro_cached_media *, t_cachetask> &task_map)
{
    compression_list.set_tasks(task_map);  // the list keeps its own copy
}

void kro_editor::toggle_compression_suspend(kro_cached_media *medium)
{
    if (compress_thread)
        compress_thread->toggle_suspended(medium);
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
    switch (active_kind()) {
    case tab_live_editor:
        paint_live_editor_page();
        break;
    case tab_capture:
        paint_capture_page();
        break;
    }
    gl_pop_matrix();

    // The tab row along the bottom edge, each tab w / n wide.
    const float h = bottom_panel_height();
    const float w = bbox.x2 - bbox.x1;
    const size_t n = tab_buttons.size();
    gl_translate(0, 0, 0.01);
    if (n > 0) {
        const float tab_width = w / float(n);
        gl_push_matrix();
        gl_translate(bbox.x1, bbox.y1, 0);
        for (const kro_wptr<kro_textbutton> &entry : tab_buttons) {
            kro_textbutton *button = entry.get_or_null();
            if (!button)
                continue;
            button->set_bbox(0, 0, tab_width, h);
            gl_set_color(col_grey15);
            button->paint();
            gl_translate(tab_width, 0, 0);
        }
        gl_pop_matrix();

        // The outline runs along the top of the row, around the active tab,
        // and up the right border.
        const float l = bbox.x1 + float(active_tab) * tab_width, r = l + tab_width;
        const float row_top = bbox.y1 + h;
        gl_translate(0, 0, 0.01);
        gl_set_color(col_grey75);
        glBegin(GL_LINE_STRIP);
        glVertex2f(bbox.x1, row_top);
        glVertex2f(l, row_top);
        glVertex2f(l, bbox.y1);
        glVertex2f(r, bbox.y1);
        glVertex2f(r, row_top);
        glVertex2f(bbox.x2, row_top);
        glVertex2f(bbox.x2, 0);
        glVertex2f(bbox.x2, bbox.y2);
        glEnd();
    }
    gl_pop_matrix();
}

void kro_editor::apply_page_transform(float a, float b)
{
    const float h = bottom_panel_height();
    gl_translate(bbox.x1, bbox.y1 + h, 0);
    gl_scale(bbox.x2 - bbox.x1, bbox.y2 - bbox.y1 - h, 1);
    gl_scale(1.0 / a, 1.0 / b, 1);
}

void kro_editor::paint_capture_page()
{
    gl_push_matrix();
    apply_page_transform(30, 30);
    gl_set_color(col_grey15);
    compression_list.paint();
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

void kro_editor::load_keystone_file(const wxString &path)
{
    report_error("Keystone file " + path.utf8_string() + " cannot be loaded by this version yet");
}

void kro_editor::keystone_output_pass(unsigned target)
{
    if (!keystone_fbo)
        keystone_fbo.reset(new FramebufferObject);
    render_copy_bound_texture(*keystone_fbo, target);
}
