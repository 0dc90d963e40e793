/*
 * Keeps a stack of layers in numbered slots, blends them with a generated shader into one picture,
 * and turns fader, wipe mode and crossfade input into the track's value. compose() rebuilds the
 * shader when needed, lets the layers bind their textures and matrices on the units of their
 * slots, and leaves the result in composed_texture, which the previews and paint() read. Removed
 * layers are either deleted at once or queued, and paint() then deletes one queued layer per call.
 * The slot number -33 means no slot, and the XML methods write the stack into patches and rebuild
 * it from them.
 */
#include "show/kro_track.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <cstdio>

#include <GL/glew.h>
#include <osc/OscReceivedElements.h>
#include <tinyxml.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "clips/kro_clip.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glslproxy.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "media/kro_cached_media.h"
#include "media/kro_planepicture.h"
#include "widgets/kro_oscvalue.h"
#include "effects/kro_render.h"
#include "media/kro_texturepool.h"
#include "show/kro_editor.h"
#include "show/kro_layer.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_maptarget.h"
#include "widgets/kro_showchanged.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

namespace {

const t_rgba inactive_background{0.15f, 0.15f, 0.15f, 1};
const t_rgba active_background{0.3f, 0, 0, 1};
const t_rgba controls_colour{0.35f, 0.35f, 0.35f, 1};

}  // namespace

kro_track::kro_track()
{
    set_tooltip(wxGetTranslation("track: click to activate, drag to fade"));
    // The fader's size below is a share of the track's own: with a width and height of 1 it is
    // 0.05 wide and 0.9 high.
    bbox = {0, 0, 1, 1};
    const kro_wptr<kro_widget> self(this);

    if (global_trackmanager)
        wipe_mode_names = global_trackmanager->wipe_mode_names;
    if (!wipe_mode_names.IsEmpty()) {
        wipe_mode_choice.set_items(&wipe_mode_names);
        // At least four rows are shown: two names still give 4 rows, nine names give 9.
        wipe_mode_choice.set_visible_rows(std::max(unsigned(wipe_mode_names.GetCount()), 4u));
        wipe_mode_choice.set_command_target(self, code_wipe_mode);
        add_child("Mode", &wipe_mode_choice);
    }

    const float x2 = 0.05f * get_width(), y2 = 0.9f * get_height();
    fader.set_bbox(0, 0, x2, y2);
    // Set before the command target is attached, so this first value is not reported to a track
    // that is still being built.
    fader.set_value(1.0f);
    fader.set_command_target(self, code_fader);
    add_child("Fader", &fader);

    crossfade_toggle.set_command_target(self, code_crossfade);
    add_child("Crossfade", &crossfade_toggle);

    set_value(1.0f);
    active_slot = -33;
}

kro_track::~kro_track()
{
    // An exception leaving a destructor would end the program, so it is logged here instead.
    // release_all_layers only queues the layers; the flush after it deletes them, while the
    // track's members still exist.
    try {
        release_all_layers();
    } catch (...) {
        log_message("kro_track::~kro_track: the layers could not be released");
    }
    flush_deleted_layers(true);
    try {
        if (empty_texture)
            texture_pool().release_texture(empty_texture);
        release_still_picture();
    } catch (...) {
        log_message("kro_track::~kro_track: the empty picture could not be released");
    }
}

// The slots and the queue hold weak pointers, so a layer lives until it is deleted here. A null
// pointer is accepted, which covers a queued layer that has gone in the meantime.
void kro_track::delete_layer_object(kro_layer *layer)
{
    delete layer;
}

void kro_track::invalidate()
{
    if (global_trackmanager)
        global_trackmanager->track_changed(kro_wptr<kro_track>(this));
}

// The fader and the track each hold the value and are set together. With the crossfade toggle on,
// the track manager is then told so that it can adjust the coupled tracks.
void kro_track::set_value(float v)
{
    fader.set_value(v);
    kro_widget::set_value(v);
    if (crossfade_toggle.get_value() > 0.5f && global_trackmanager)
        global_trackmanager->couple_crossfade(this, v);
}

void kro_track::set_fader_silently(float v)
{
    // The qualified call goes past the fader's own set_value, and couple_crossfade is not called
    // either. A caller can thus move a coupled track without starting another round of coupling.
    fader.kro_widget::set_value(v);
    kro_widget::set_value(v);
}

void kro_track::set_crossfade_silently(bool on)
{
    // Without a target the toggle has nobody to report to, so setting it does not come back as
    // code_crossfade and change the membership again. The target must be put back afterwards, or
    // later clicks would be lost.
    crossfade_toggle.set_command_target(kro_wptr<kro_widget>(), 0);
    crossfade_toggle.set_value(on ? 1.0f : 0.0f);
    crossfade_toggle.set_command_target(kro_wptr<kro_widget>(this), code_crossfade);
}

void kro_track::select_wipe_mode(const wxString &name)
{
    // The choice is set before the mix program is rebuilt, so the rebuild can already read the new
    // mode.
    wipe_mode_choice.set_selection_by_text(name);
    if (global_render)
        global_render->rebuild_mix_program();
}

// Handles the reports of the track's own controls. The numbers arrive as floats and are cut to
// integers; origin tells what kind of change it was, and moving, crossfade membership and wipe
// mode react to origin 1 alone.
void kro_track::command(float code_value, float, float, float origin)
{
    const int code = int(code_value);
    const int from = int(origin);
    switch (code) {
    case code_move_later:
    case code_move_earlier:
        if (from == 1 && global_trackmanager)
            global_trackmanager->move_track(kro_wptr<kro_track>(this), code == code_move_later);
        break;
    case code_crossfade:
        if (from == 1 && global_trackmanager)
            global_trackmanager->set_crossfade_member(kro_wptr<kro_track>(this), crossfade_toggle.get_value() > 0.5f);
        break;
    case code_wipe_mode:
        if (from != 1)
            return;
        if (global_render)
            global_render->rebuild_mix_program();
        invalidate();
        break;
    case code_fader: {
        // A drag (-1) and every other change of the fader (4: a click, a
        // peer, a route) give the track the value the fader shows, which is
        // what the show file keeps.
        const float real = fader.loval + (fader.hival - fader.loval) * float(fader.value);
        if (from == -1) {
            // A report with origin 4 whose value the track already holds does nothing. This ends
            // the circle in which setting the fader makes it report back to the track. The
            // comparison is made in float, the type in which the value was passed on.
            set_value(real);
        } else if (from == 4 && real != float(kro_widget::get_value())) {
            // The fader holds the value already (this is its own report).
            kro_widget::set_value(real);
            if (crossfade_toggle.get_value() > 0.5f && global_trackmanager)
                global_trackmanager->couple_crossfade(this, real);
        }
        break;
    }
    default:
        break;
    }
}

void kro_track::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code == mouse_press && global_trackmanager) {
        global_trackmanager->set_active_track(kro_wptr<kro_track>(this));
    } else if (event.code == mouse_release && widget_registry) {
        // Dropped on a facet of the programming map: a mapping line drives the track.
        kro_wptr<kro_widget> drop = widget_registry->drop_target;
        // A drop on the track itself is ignored, so an ordinary click that ends where it began
        // makes no mapping line.
        if (drop && !drop.points_at(this) && drop->get_type_code() == 19)
            if (auto *facet = dynamic_cast<kro_maptarget *>(drop.get()))
                facet->connect_widget(kro_wptr<kro_widget>(this));
    }
}

bool kro_track::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    // A bare address sets 0, where other widgets take 1.
    if (message.ArgumentCount() == 0) {
        set_value(0.0f);
        return true;
    }
    auto arg = message.ArgumentsBegin();
    // The order of the tests matters: arg is compared with the end before it is dereferenced, and
    // AsStringUnchecked may be used only after IsString has confirmed the type. Whatever is not a
    // preview request goes to the base class.
    if (osc_value_argument(message, address_rest, arg) && arg != message.ArgumentsEnd() && arg->IsString() &&
        std::string(arg->AsStringUnchecked()) == "preview") {
        send_preview(message, address_rest.utf8_string(), 1.0f, 1.0f);
        return true;
    }
    return kro_widget::receive_osc(message, address_rest);
}

// Rendered first: a preview asked for between frames shows the track as it
// is now, not its last composition.
void kro_track::update_preview()
{
    render();
    render_preview(composed_texture, 128, 128);
}

// Draws the track's preview into strip k of n equal upright strips of the target texture. It uses
// the last composition and does not render anew, unlike update_preview.
void kro_track::render_into_slice(int n, int k, unsigned target)
{
    if (n < 1 || k < 0 || k >= n || target == 0)
        return;
    render_preview(composed_texture, 128, 128);
    int W = 0, H = 0;
    glBindTexture(GL_TEXTURE_2D, target);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &W);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &H);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Whole-number division: a target 1000 wide with n = 3 gives strips of 333, strip 2 covers
    // columns 666 to 998, and column 999 is left untouched. A target narrower than n has no room
    // for a strip and is skipped.
    const int s = W / n;
    if (s < 1 || H < 1)
        return;

    gl_matrix_mode_texture();
    gl_push_matrix();
    gl_load_identity();
    gl_push_identity_matrices();
    {
        gl_capability_guard depth(GL_DEPTH_TEST, false);
        gl_viewport_guard viewport;
        if (!framebuffer)
            framebuffer.reset(new FramebufferObject);
        // The strip is drawn into a texture of its own and then copied, so the rest of the target,
        // with the strips of other tracks, is neither cleared nor drawn over.
        unsigned slice = texture_pool().acquire_texture(W, H, kro_texture_lifetime::per_frame,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
        framebuffer->bind();
        framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slice);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl_set_viewport(0, 0, s, H);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(bbox.x1, bbox.x2, bbox.y1, bbox.y2, -100, 100);
        gl_matrix_mode_modelview();
        gl_draw_textured_quad_outlined(bbox.x1, bbox.y1, bbox.x2, bbox.y2, 1.0, 1.0, preview_texture(), true, 1, 1,
                                       1, 1);
        glBindTexture(GL_TEXTURE_2D, target);
        // Reads from the framebuffer that is still bound, from its lower left corner, and writes s
        // columns starting at k * s. The slice is detached only after this copy and before it goes
        // back to the pool.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, k * s, 0, 0, 0, s, H);
        glBindTexture(GL_TEXTURE_2D, 0);
        framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0);
        fbo_reset_bind_stack();
        texture_pool().release_texture(slice);
    }
    // The stacks are popped in the reverse order of the pushes: first the identity matrices, then
    // the texture matrix. Modelview is left as the current mode.
    gl_pop_identity_matrices();
    gl_matrix_mode_texture();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
}

void kro_track::collect_values(const std::string &prefix, std::map<std::string, float> &values)
{
    values[prefix] = get_value();
    for (int i = 0; i < slot_count; ++i) {
        if (kro_layer *l = layer_slots[i].get_or_null()) {
            char number[16];
            // Slots count from 0 in the code but from 1 in the names: the layer in slot 2 under
            // the prefix "p/" is collected as "p/layer/3/".
            std::snprintf(number, sizeof number, "%u", unsigned(i + 1));
            l->collect_values(prefix + "layer/" + number + "/", values);
        }
    }
}

void kro_track::paint()
{
    // At most one queued layer is deleted per painting, which spreads the cost of removing a whole
    // stack over several frames.
    flush_deleted_layers(false);
    const bool active = global_trackmanager && global_trackmanager->is_active_track(kro_wptr<kro_track>(this));
    gl_translate(0, 0, 0.01);
    gl_set_color(active ? active_background : inactive_background);
    kro_widget::paint();

    gl_translate(0, 0, 0.01);
    const float fader_width = fader.bbox.x2 - fader.bbox.x1;
    // For a unit box and a fader 0.05 wide, the picture spans x from 0.1 to 0.9 and y from 0.21 to
    // 0.9; the extra 0.11 at the bottom leaves room for the controls.
    t_rect picture(bbox.x1 + 2 * fader_width, bbox.y1 + 2 * fader_width + 0.11f, bbox.x2 - 2 * fader_width,
                   bbox.y2 - 2 * fader_width);
    // Black until the track has composed a picture.
    unsigned shown = composed_texture ? composed_texture : texture_pool().placeholder_rgb();
    // A still picture is redrawn into the same texture, so the texture's name alone would not show
    // that its content has changed; the number passed along does. Other compositions are shown
    // through preview_copy.
    if (shows_still_picture())
        draw_damage_texture_version(composed_texture, uint64_t(still_picture_number()));
    else if (composed_texture)
        shown = preview_copy.shown(composed_texture);
    gl_draw_texture_fitted(shown, 0, 1, 1, picture);

    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    gl_translate(picture.x0, picture.y0, 0);
    gl_scale(0.085, 0.1, 1);
    gl_translate(0, -1.5 * crossfade_toggle.get_height(), 0);
    gl_set_color(controls_colour);
    crossfade_toggle.paint_with_frame();
    gl_translate(1.1 * crossfade_toggle.get_width(), 0, 0);
    gl_set_color(controls_colour);
    wipe_mode_choice.paint();
    gl_pop_matrix();

    // Sums up the steps taken towards the viewer: three of 0.01 so far, and a fourth if the
    // caption is drawn. The last translate takes them back, so each new step outside a pushed
    // matrix must be added here.
    float lift = 0.03f;
    if (active && text_renderer_instance && global_trackmanager) {
        gl_scissor_guard scissor;
        scissor_intersect_extents();
        gl_translate(0, 0, 0.01);
        lift += 0.01f;
        gl_push_matrix();
        gl_translate(bbox.x1 + 0.15, bbox.y2 - 0.15, 0);
        gl_set_color(col_white);
        char caption[48];
        std::snprintf(caption, sizeof caption, "Track %u active",
                      unsigned(global_trackmanager->index_of_track(kro_wptr<kro_track>(this)) + 1));
        text_renderer_instance->draw_text(caption, 13);
        gl_pop_matrix();
    }

    gl_push_matrix();
    gl_translate(bbox.x2 - 1.5 * fader_width, 0.05, 0);
    gl_set_color(controls_colour);
    fader.paint();
    gl_pop_matrix();
    gl_translate(0, 0, -lift);
}

// --- the layer slots

kro_wptr<kro_layer> kro_track::layer(int i) const
{
    // An index outside the slots, -33 included, gives an empty pointer. select_layer and
    // merge_snapshot rely on this and pass unchecked numbers.
    if (i < 0 || i >= slot_count)
        return {};
    return layer_slots[i];
}

namespace {

// The layers are part of the show: a change marks it unsaved in the title.
void mark_show_changed() { widget_show_changed(); }

}  // namespace

// Makes a new layer for the clip, which may be empty, and selects it. Slot -33 takes the first
// free slot and gives an empty pointer when there is none. Other numbers are clamped, so -1 means
// slot 0 and slot_count means the last slot, and a layer already there is deleted at once.
kro_wptr<kro_layer> kro_track::place_clip(const kro_wptr<kro_clip> &clip, int slot)
{
    int i;
    if (slot == -33) {
        i = 0;
        while (i < slot_count && layer_slots[i])
            ++i;
        if (i == slot_count)
            return {};
    } else {
        i = std::min(std::max(slot, 0), slot_count - 1);
        if (layer_slots[i])
            delete_layer(layer_slots[i]);
    }
    kro_layer *made = new kro_layer;
    layer_slots[i] = kro_wptr<kro_layer>(made);
    made->set_track(kro_wptr<kro_track>(this));
    made->set_clip(clip);
    made->position_in_stack = i;
    invalidate();
    mark_show_changed();
    select_layer(i);
    return layer_slots[i];
}

void kro_track::select_layer(int i)
{
    kro_wptr<kro_layer> chosen = layer(i);
    // Selecting an empty slot clears the selection; release_layer makes use of this.
    if (!chosen) {
        active_slot = -33;
        return;
    }
    active_slot = i;
    chosen->send_motorfader_feedback();
    chosen->raise_clip();
}

bool kro_track::delete_layer_at(int i)
{
    if (i < 0 || i >= slot_count)
        return false;
    // The pointer is taken before the slot is emptied, and the slot is emptied before the layer is
    // deleted, so code run by the layer's destructor does not find it in the stack. An empty slot
    // passes through and still counts as success.
    kro_layer *gone = layer_slots[i].get_or_null();
    layer_slots[i].reset();
    delete_layer_object(gone);
    invalidate();
    mark_show_changed();
    return true;
}

bool kro_track::delete_layer(const kro_wptr<kro_layer> &target)
{
    if (!target)
        return false;
    for (int i = 0; i < slot_count; ++i)
        if (layer_slots[i] == target)
            return delete_layer_at(i);
    return false;
}

// Takes a layer out of the stack but leaves its deletion to flush_deleted_layers, so it outlives
// the current call. A layer found in no slot is queued all the same.
bool kro_track::release_layer(const kro_wptr<kro_layer> &target)
{
    if (!target)
        return false;
    // Copied into the queue first: target may be a reference to the slot itself, as in
    // merge_snapshot, and then becomes empty with it.
    deletion_queue.push_back(target);
    int slot = -33;
    for (int i = 0; i < slot_count; ++i) {
        if (layer_slots[i] == target) {
            layer_slots[i].reset();
            slot = i;
            break;
        }
    }
    // The slot is empty by now, or was never found, so this always ends with no active layer.
    select_layer(slot);
    invalidate();
    mark_show_changed();
    return true;
}

void kro_track::release_all_layers()
{
    for (int i = 0; i < slot_count; ++i)
        if (layer_slots[i])
            release_layer(kro_wptr<kro_layer>(layer_slots[i]));
    active_slot = -33;
    invalidate();
}

// Deletes the layer queued last, or with all set the whole queue from the back. Each entry leaves
// the queue before its layer is deleted, so the queue is in order if the deletion reaches this
// track again.
void kro_track::flush_deleted_layers(bool all)
{
    do {
        if (deletion_queue.empty())
            return;
        kro_layer *gone = deletion_queue.back().get_or_null();
        deletion_queue.pop_back();
        delete_layer_object(gone);
    } while (all);
}

bool kro_track::swap_layers(int a, int b)
{
    if (a < 0 || a >= slot_count || b < 0 || b >= slot_count)
        return false;
    if (a == b)
        return true;
    std::swap(layer_slots[a], layer_slots[b]);
    // Each layer carries its slot number itself, so the numbers must be brought into line after
    // the exchange.
    renumber_layers();
    invalidate();
    return true;
}

void kro_track::renumber_layers()
{
    for (int i = 0; i < slot_count; ++i)
        if (kro_layer *l = layer_slots[i].get_or_null())
            l->position_in_stack = i;
}

void kro_track::paint_active_layer()
{
    if (kro_layer *l = active_layer().get_or_null())
        l->paint();
}

// The raw pointer is the key for finding a layer quickly; the weak pointer beside it tells whether
// that layer still exists. Adding a member twice changes nothing.
void kro_track::set_transform_set_member(const kro_wptr<kro_layer> &member, bool on)
{
    kro_layer *key = member.get_or_null();
    if (!key)
        return;
    if (on)
        transform_set[key] = member;
    else
        transform_set.erase(key);
}

// Gives the value of one layer's slider to the same slider of the other layers in the set. An
// owner outside the set moves nobody else.
void kro_track::sync_transform_set(kro_layerslider &changed, const kro_wptr<kro_layer> &owner)
{
    if (!transform_set.count(owner.get_or_null()))
        return;
    const int code = changed.get_command_code();
    const float v = changed.get_value();
    // Copied: setting a slider may change the set.
    const auto members = transform_set;
    for (const auto &entry : members) {
        kro_layer *other = entry.second.get_or_null();
        if (!other || other == owner.get_or_null())
            continue;
        kro_layerslider *target = nullptr;
        // The slider is recognised by its command code, which is the same on every layer. A code
        // not listed here ends the whole call, since it would match no other layer either.
        switch (code) {
        case kro_layer::code_opacity: target = &other->opacity_slider; break;
        case kro_layer::code_translation_x: target = &other->translation_x_slider; break;
        case kro_layer::code_translation_y: target = &other->translation_y_slider; break;
        case kro_layer::code_scale: target = &other->scale_slider; break;
        case kro_layer::code_scale_ratio: target = &other->scale_ratio_slider; break;
        case kro_layer::code_rotation: target = &other->rotation_slider; break;
        default: return;
        }
        target->set_value(v);
    }
}

// --- compositing

namespace {

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text. fragment_text wraps a texel expression in a
    // call that contains that same expression, and a search from the old place would find it again
    // without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string slot_text(unsigned slot)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", slot);
    return text;
}

}  // namespace

std::string kro_track::sampler_declarations(unsigned slot)
{
    const std::string i = slot_text(slot);
    return "uniform sampler2D L" + i + ";\n" + "uniform float opacityL" + i + ";\n";
}

// Turns the template of a blend mode into shader code for one slot. For slot 2 and colour "c", a
// template "BUFCOL + OPACITY * LAYCOL" becomes "c + opacityL2 * texture2D(L2,gl_TexCoord[2].xy)".
// Without templates the result is empty.
std::string kro_track::blend_line(int mode, unsigned slot, const std::string &coord_prefix,
                                  const std::string &coord_suffix, const std::string &colour)
{
    if (!global_trackmanager || global_trackmanager->layer_mode_lines.empty())
        return std::string();
    const std::vector<std::string> &lines = global_trackmanager->layer_mode_lines;
    const size_t n = lines.size();
    // Unsigned: a negative mode takes the last line too.
    const size_t index = size_t(unsigned(mode)) <= n - 1 ? size_t(unsigned(mode)) : n - 1;
    std::string line = lines[index];
    const std::string i = slot_text(slot);
    const std::string texel = "texture2D(L" + i + "," + coord_prefix + "gl_TexCoord[" + i + "].xy" + coord_suffix + ")";
    replace_all(line, "BUFCOL", colour);
    replace_all(line, "LAYCOL", texel);
    replace_all(line, "OPACITY", "opacityL" + i);
    return line;
}

namespace {

// A texel faded out past the picture's edges that do not repeat (edge: the
// picture's size, then 1 for an edge that fades on s and t), as the border
// of a picture with alpha reads.
const char *const edged_glsl = R"(
vec4 kro_edged_rgba(vec4 texel, vec2 st, vec4 edge)
{
    vec2 inside = clamp(st * edge.xy + 0.5, 0.0, 1.0) * clamp((1.0 - st) * edge.xy + 0.5, 0.0, 1.0);
    return texel * (mix(1.0, inside.x, edge.z) * mix(1.0, inside.y, edge.w));
}
)";

}  // namespace

// Writes the fragment shader for the slots occupied now. The colour c starts as opaque black, and
// the blend lines follow in slot order, so higher slots are applied to the result of the lower
// ones. The blend modes are fixed in the text, so changing one takes a new compile.
std::string kro_track::fragment_text() const
{
    const unsigned planes = plane_slots(), edged = edged_slots();
    std::string text = "\n";
    for (unsigned i = 0; i < unsigned(slot_count); ++i) {
        if (!layer_slots[i])
            continue;
        text += sampler_declarations(i);
        const std::string n = slot_text(i);
        if (planes & (1u << i))
            text += "uniform sampler2D UL" + n + ";\nuniform sampler2D VL" + n + ";\nuniform vec4 edgeL" + n + ";\n";
        else if (edged & (1u << i))
            text += "uniform vec4 edgeL" + n + ";\n";
    }
    if (planes)
        text += kro_planes_glsl();
    if (edged)
        text += edged_glsl;
    text += "void main()\n{\n\tvec4 c = vec4(0.0,0.0,0.0,1.0);\n";
    for (unsigned i = 0; i < unsigned(slot_count); ++i) {
        if (!layer_slots[i])
            continue;
        std::string line = blend_line(layer_slots[i]->blend_mode(), i, "", "", "c");
        if (planes & (1u << i)) {
            // The layer's colour from its planes, in place of its picture's texel.
            const std::string n = slot_text(i);
            replace_all(line, "texture2D(L" + n + ",gl_TexCoord[" + n + "].xy)",
                        "kro_planes_rgba(L" + n + ",UL" + n + ",VL" + n + ",gl_TexCoord[" + n + "].xy,edgeL" + n + ")");
        } else if (edged & (1u << i)) {
            const std::string n = slot_text(i), texel = "texture2D(L" + n + ",gl_TexCoord[" + n + "].xy)";
            // The searched text must match what blend_line writes for an empty prefix and suffix,
            // character for character. If blend_line changes its form, the layer would silently
            // lose its edge fading, or above its plane conversion.
            replace_all(line, texel, "kro_edged_rgba(" + texel + ",gl_TexCoord[" + n + "].xy,edgeL" + n + ")");
        }
        text += "\t" + line + "\n";
    }
    text += "\tgl_FragColor = c;\n}\n\n";
    return text;
}

// Bit i stands for slot i: slots 0 and 3 give 1 + 8 = 9. A clip with a Y plane is left to
// plane_slots, so no slot is in both masks.
unsigned kro_track::edged_slots() const
{
    unsigned slots = 0;
    for (unsigned i = 0; i < unsigned(slot_count); ++i) {
        const kro_layer *l = layer_slots[i].get_or_null();
        const kro_clip *shown = l ? l->clip.get_or_null() : nullptr;
        if (shown && !shown->shown_planes.y && shown->shows_as_it_is())
            slots |= 1u << i;
    }
    return slots;
}

unsigned kro_track::plane_slots() const
{
    unsigned slots = 0;
    for (unsigned i = 0; i < unsigned(slot_count); ++i) {
        const kro_layer *l = layer_slots[i].get_or_null();
        const kro_clip *shown = l ? l->clip.get_or_null() : nullptr;
        if (shown && shown->shown_planes.y)
            slots |= 1u << i;
    }
    return slots;
}

// Each slot has its own coordinate set and texture matrix, the one that the layer's transform sets
// on that unit. GLSL has gl_MultiTexCoord0 to gl_MultiTexCoord7, so more than eight slots would
// not compile.
std::string kro_track::vertex_text()
{
    std::string text = "void main(void){\n";
    text += "gl_Position= gl_ModelViewProjectionMatrix * gl_Vertex;\n";
    text += "gl_FrontColor = gl_Color;\n";
    for (unsigned j = 0; j < unsigned(slot_count); ++j) {
        const std::string i = slot_text(j);
        text += "gl_TexCoord[" + i + "] = gl_TextureMatrix[" + i + "] * gl_MultiTexCoord" + i + ";\n";
    }
    text += "} //vertexshader end\n";
    return text;
}

unsigned kro_track::program_name() const
{
    return program && program->ok ? program->program : 0;
}

// Notes the masks for which the text was made, so that compose() can tell when they no longer fit.
// recompose is cleared even if compiling fails; the same faulty text is then not compiled again on
// each frame.
void kro_track::compile()
{
    if (!program)
        program.reset(new kro_glslproxy);
    const std::string fragment = fragment_text();
    program->compile("track::compile", vertex_text(), fragment);
    compiled_plane_slots = plane_slots();
    compiled_edged_slots = edged_slots();
    recompose = false;
}

namespace {

// Puts back what the render pass changed, however it ends.
struct track_pass_restore {
    kro_glslproxy &program;
    gl_viewport_guard viewport;
    // The matrices are pushed here and popped in the destructor, so compose() may return early or
    // throw without leaving them changed.
    explicit track_pass_restore(kro_glslproxy &p) : program(p) { gl_push_identity_matrices(); }
    ~track_pass_restore()
    {
        fbo_reset_bind_stack();
        // The viewport guard puts the viewport back after this body.
        gl_pop_identity_matrices();
        gl_reset_texture_units();
        glActiveTexture(GL_TEXTURE0);
        program.use_program(false);
    }
};

}  // namespace

namespace {

// The picture bound on the layer's unit keeps the wrap its repeat mode set
// where it repeats, and is clamped to its edge elsewhere: an edge that does
// not repeat fades out in the program. Gives the wraps set on s and t.
std::pair<GLint, GLint> bind_layer_edges(kro_glslproxy &program, unsigned slot, const kro_clip &shown)
{
    GLint wrap[2] = {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap[0]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap[1]);
    // Any wrap other than GL_REPEAT, a mirrored one included, counts as an edge that fades.
    const bool repeat_s = wrap[0] == GL_REPEAT, repeat_t = wrap[1] == GL_REPEAT;
    const GLint s = repeat_s ? GL_REPEAT : GL_CLAMP_TO_EDGE, t = repeat_t ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, t);
    int w = 0, h = 0;
    if (kro_cached_media *medium = shown.get_media())
        medium->get_frame_size(w, h);
    // For a picture 100 wide, a coordinate of 0 gives 0 * 100 + 0.5 = 0.5, so the texel is half
    // faded right at the edge; at 0.005 it is fully shown and at -0.005 gone. A 1 in the last two
    // numbers turns this on for its direction.
    glUniform4f(program.uniform_location("edgeL" + slot_text(slot)), float(w), float(h), repeat_s ? 0.0f : 1.0f,
                repeat_t ? 0.0f : 1.0f);
    return {s, t};
}

// The layer's Y plane is bound on its unit (see bind_layer_edges); U and V
// go on units of their own, with the same wraps.
void bind_layer_planes(kro_glslproxy &program, unsigned slot, const kro_clip &shown)
{
    const auto [s, t] = bind_layer_edges(program, slot, shown);
    const std::string n = slot_text(slot);
    const unsigned chroma[2] = {shown.shown_planes.u, shown.shown_planes.v};
    const char *names[2] = {"UL", "VL"};
    for (unsigned k = 0; k < 2; ++k) {
        // Two units per slot behind the first plane unit: slot 3 has U on the first unit + 6 and V
        // on the first unit + 7. Thus the chroma planes of different slots never meet.
        const unsigned unit = kro_plane_first_unit + 2 * slot + k;
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, chroma[k]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, t);
        glUniform1i(program.uniform_location(names[k] + n), GLint(unit));
    }
    // compose() goes on to read the texture matrix, which belongs to the active unit, so the
    // slot's own unit must be active again.
    glActiveTexture(GL_TEXTURE0 + slot);
}

}  // namespace

// Gives a black picture of the render size that is kept from frame to frame and made again only
// when the size changes. The framebuffer must exist already, which compose() sees to before it
// calls this.
unsigned kro_track::empty_picture()
{
    const int w = std::max(render_width, 1), h = std::max(render_height, 1);
    if (empty_texture && empty_width == w && empty_height == h)
        return empty_texture;
    if (empty_texture)
        texture_pool().release_texture(empty_texture);
    empty_texture =
        texture_pool().acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
    empty_width = w;
    empty_height = h;
    ++empty_makes;
    gl_viewport_guard viewport;
    framebuffer->bind();
    framebuffer->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, empty_texture);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    gl_set_viewport(0, 0, w, h);
    {
        // A scissor rectangle would limit the clear to part of the picture. The clear colour is
        // read and put back because it is global state that other drawing depends on.
        gl_capability_guard no_scissor(GL_SCISSOR_TEST, false);
        GLfloat clear_colour[4] = {0, 0, 0, 0};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
        glClearColor(0, 0, 0, 1);
        gl_clear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    fbo_reset_bind_stack();
    return empty_texture;
}

void kro_track::render()
{
    compose();
    // A still picture stays in a texture that the track keeps, so it needs no preview copy. A
    // per-frame texture goes back to the pool, and the copy follows its content.
    if (shows_still_picture()) {
        preview_copy.release();
    } else {
        int w = 0, h = 0;
        texture_pool().texture_size(GL_TEXTURE_2D, composed_texture, w, h);
        preview_copy.follow(composed_texture, w, h, long(program_name()));
    }
}

// Blends the layers into composed_texture. Without layers it takes the kept black picture; if all
// layers show still pictures it uses a kept texture and draws only after a change; otherwise it
// draws into a new pool texture.
void kro_track::compose()
{
    if (!framebuffer)
        framebuffer.reset(new FramebufferObject);
    // Without layers the track's program writes its starting colour, opaque
    // black, everywhere: a picture cleared to it once stands in for the pass.
    const bool empty = std::none_of(std::begin(layer_slots), std::end(layer_slots),
                                    [](const kro_wptr<kro_layer> &l) { return bool(l); });
    if (empty) {
        composed_texture = empty_picture();
        return;
    }
    const unsigned planes = plane_slots(), edged = edged_slots();
    // The text depends on which slots show planes or fading edges, so a change of either mask
    // needs a new program even if nobody has set recompose.
    if (recompose || !program || planes != compiled_plane_slots || edged != compiled_edged_slots)
        compile();
    track_pass_restore restore(*program);
    // The target first: taking a pool texture binds a texture, which must
    // not land on a layer's unit.
    const int w = std::max(render_width, 1), h = std::max(render_height, 1);
    const bool still = layers_show_still_pictures();
    if (still) {
        acquire_still_picture(w, h);
        composed_texture = still_texture;
    } else {
        // The next still pass must draw again, even if its key should equal the one from before
        // this moving stretch.
        still_valid = false;
        composed_texture = texture_pool().acquire_texture(w, h, kro_texture_lifetime::per_frame,
                                                          kro_texture_kind::uncompressed, GL_RGBA);
    }
    std::vector<double> key;
    if (still)
        key = {double(w), double(h), double(program->program)};
    program->use_program(true);

    for (int i = 0; i < slot_count; ++i) {
        if (!layer_slots[i])
            continue;
        // The unit must be chosen before the layer's transform is applied, since the texture
        // binding and the texture matrix both belong to the active unit. The sampler then gets the
        // slot number as its unit.
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        gl_enable_counted(GL_TEXTURE_2D);
        const std::string n = slot_text(unsigned(i));
        glUniform1i(program->uniform_location("L" + n), i);
        kro_layer *l = layer_slots[i].get();  // "Null pointer" for a layer gone meanwhile
        float opacity = 0.0f;
        kro_clip *from_planes = planes & (1u << i) ? l->clip.get_or_null() : nullptr;
        if (from_planes && l->apply_texture_transform(true, from_planes->shown_planes.y)) {
            // The opacity is asked for only if the layer has something to show; otherwise it stays
            // 0 and the slot adds the placeholder at no strength.
            opacity = l->opacity();
            bind_layer_planes(*program, unsigned(i), *from_planes);
        } else if (!from_planes && l->apply_texture_transform()) {
            opacity = l->opacity();
            if (edged & (1u << i))
                bind_layer_edges(*program, unsigned(i), *l->clip.get_or_null());
        } else {
            // Programs are shared between tracks of equal text: a slot that
            // shows nothing must not show another track's last values.
            glBindTexture(GL_TEXTURE_2D, texture_pool().placeholder_rgba());
            gl_matrix_mode_texture();
            gl_load_identity();
            gl_matrix_mode_modelview();
        }
        glUniform1f(program->uniform_location("opacityL" + n), opacity);
        if (still) {
            kro_clip *shown = l->clip.get_or_null();
            double matrix[16];
            gl_get_matrix(GL_TEXTURE_MATRIX, matrix);
            // The key holds what the result depends on: 3 numbers for the size and the program,
            // then 6 numbers and 16 matrix values per layer, so two layers make 3 + 2 * 22 = 47.
            // The matrix is in it because moving a layer changes the picture but not its clip.
            key.insert(key.end(), {double(i), double(reinterpret_cast<uintptr_t>(shown)),
                                   double(shown ? shown->still_picture_version() : -1),
                                   double(shown ? shown->rendered_texture : 0), double(opacity),
                                   double(l->repeat_mode_choice.get_selection())});
            key.insert(key.end(), matrix, matrix + 16);
        }
    }
    glActiveTexture(GL_TEXTURE0);
    // Nothing has changed, and composed_texture already names the kept picture. The key can be
    // compared only here, because the loop above first has to apply the transforms that it
    // records.
    if (still && still_valid && key == still_key)
        return;

    framebuffer->bind();
    framebuffer->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, composed_texture);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    gl_set_viewport(0, 0, w, h);
    gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The matrices were set to identity by track_pass_restore, so this projection lets the corners
    // from -1 to 1 cover the whole target whatever its size.
    gl_matrix_mode_projection();
    gl_ortho(-1, 1, -1, 1, -1, 1);
    gl_matrix_mode_modelview();
    gl_set_color(t_rgba{0, 0, 0, 1});
    // The track texture-coordinate extent of the whole picture.
    gl_draw_fan_multitex(slot_count, 1.0f, 1.0f, -1.0f, 1.0f);
    // Takes U and V off their units after the draw, so that no later drawing finds them there. The
    // active unit then goes back to 0.
    if (planes) {
        for (unsigned unit = kro_plane_first_unit; unit < kro_plane_first_unit + 2 * slot_count; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    if (still) {
        // Stored only after the draw, so a pass that ends in an exception does not count as done.
        still_key = std::move(key);
        still_valid = true;
        ++still_draws;
    }
}

// A negative version marks a clip that is not still. A layer without a clip counts as not still
// too, so a single such layer makes the whole track draw each time.
bool kro_track::layers_show_still_pictures() const
{
    for (const kro_wptr<kro_layer> &slot : layer_slots) {
        const kro_layer *l = slot.get_or_null();
        const kro_clip *shown = l ? l->clip.get_or_null() : nullptr;
        if (l && (!shown || shown->still_picture_version() < 0))
            return false;
    }
    return true;
}

void kro_track::acquire_still_picture(int w, int h)
{
    if (still_texture && still_width == w && still_height == h)
        return;
    // The release also clears still_valid, so a new texture is drawn at least once before the key
    // may save a pass.
    release_still_picture();
    still_texture =
        texture_pool().acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
    still_width = w;
    still_height = h;
}

void kro_track::release_still_picture()
{
    if (still_texture)
        texture_pool().release_texture(still_texture);
    still_texture = 0;
    still_valid = false;
}

// --- XML

void kro_track::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("Track");
    TiXmlElement modes("Layermodes");
    wipe_mode_choice.save_xml(&modes);
    // TinyXML inserts a copy, so the child must be complete before this call; the same holds for
    // the whole track element at the end.
    element.InsertEndChild(modes);
    TiXmlElement crossfade("Crossfade");
    crossfade_toggle.save_xml(&crossfade);
    element.InsertEndChild(crossfade);
    element.SetAttribute("Value", xml_number_text(get_value()));
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_track::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    if (TiXmlElement *modes = element->FirstChildElement("Layermodes"))
        wipe_mode_choice.load_xml(modes->FirstChildElement(), context);
    if (TiXmlElement *crossfade = element->FirstChildElement("Crossfade"))
        crossfade_toggle.load_xml(crossfade->FirstChildElement(), context);
    // Called even if the element has no Crossfade part: the membership then follows the toggle as
    // it stands. It comes before the value, so the coupling in set_value meets a settled
    // membership.
    if (global_trackmanager)
        global_trackmanager->set_crossfade_member(kro_wptr<kro_track>(this), crossfade_toggle.get_value() > 0.5f);
    double v = 0;
    // While the application starts, the saved value is passed over and the track keeps the one it
    // has. An absent or unreadable number changes nothing either.
    if (!app_starting_up.load() && xml_read_number(*element, "Value", v))
        set_value(float(v));
}

void kro_track::write_layers_xml(TiXmlElement &element)
{
    for (const kro_wptr<kro_layer> &l : layer_slots)
        if (kro_layer *occupant = l.get_or_null())
            occupant->save_xml(&element);
}

void kro_track::write_snapshot(kro_patch &patch)
{
    TiXmlElement element("Track");
    write_layers_xml(element);
    patch.append_snapshot(element);
}

namespace {

// An integer attribute read with range checks; the fallback when absent or unreadable.
int snapshot_int(const TiXmlElement &element, const char *name, int fallback)
{
    int v = 0;
    return parse_saved_id(element.Attribute(name), v) ? v : fallback;
}

int clip_element_id(const TiXmlElement &clip_element)
{
    const TiXmlElement *inner = clip_element.FirstChildElement("InnerWidget");
    return inner ? snapshot_int(*inner, "id", -33) : -33;
}

// Makes an empty clip, fills it from its element and enters it in the patch if there is one.
// Without an editor it throws a string literal, which a handler for std::exception does not catch.
kro_wptr<kro_clip> create_snapshot_clip(kro_patch *patch, TiXmlElement &clip_element, intptr_t context)
{
    if (!global_editor)
        throw "Null pointer";
    kro_wptr<kro_clip> made = global_editor->create_clip_for_media(nullptr);
    made->load_xml(&clip_element, context);
    if (patch)
        patch->register_clip(made);
    return made;
}

}  // namespace

// Replaces the whole stack with the one stored in the patch, or hands over to merge_snapshot if
// the patch lets matching movies run on. The patch may be null; then nothing is registered.
void kro_track::apply_snapshot(kro_patch *patch, TiXmlElement &element, intptr_t context)
{
    if (patch && patch->keeps_running()) {
        merge_snapshot(patch, element);
        return;
    }
    std::set<int> met;
    // The clips are made before the layers whose clipid names them. For a repeated id the first
    // element counts; elements without an id all read as -33 and so count as repeats of one
    // another.
    for (TiXmlElement *c = element.FirstChildElement("Clip"); c; c = c->NextSiblingElement("Clip"))
        if (met.insert(clip_element_id(*c)).second)
            create_snapshot_clip(patch, *c, context);
    release_all_layers();
    // Of two elements for one slot the later wins; placing both would let the
    // earlier layer's clip go (and be removed) as the later one replaces it.
    std::vector<TiXmlElement *> layer_elements;
    std::map<int, size_t> element_of_slot;
    for (TiXmlElement *l = element.FirstChildElement("Layer"); l; l = l->NextSiblingElement("Layer")) {
        const int pos = snapshot_int(*l, "positioninstack", -33);
        if (pos == -33) {
            layer_elements.push_back(l);
            continue;
        }
        // Clamped exactly as place_clip does it, so that positions which end in the same slot are
        // seen as one: -4 and 0 both mean slot 0.
        const int slot = std::min(std::max(pos, 0), slot_count - 1);
        const auto known = element_of_slot.find(slot);
        if (known != element_of_slot.end()) {
            // The later element takes the place of the earlier one in the list: positions 2, 5, 2
            // leave the third element first and the second element after it.
            layer_elements[known->second] = l;
            continue;
        }
        element_of_slot[slot] = layer_elements.size();
        layer_elements.push_back(l);
    }
    for (TiXmlElement *l : layer_elements) {
        kro_wptr<kro_layer> placed = place_clip(kro_wptr<kro_clip>(), snapshot_int(*l, "positioninstack", -33));
        if (!placed)
            continue;
        // The slot really filled, which can differ from the stored position after clamping or when
        // a free slot was sought. The lowest slot appears at once; the others fade in.
        const int slot = placed->position_in_stack;
        placed->load_xml(l, context);
        if (patch)
            patch->register_layer(placed);
        placed->send_motorfader_feedback();
        if (slot > 0)
            placed->fade_in(-33);
    }
}

// Brings in a patch without restarting what already runs. A layer stays if its slot holds a movie
// of the same name; the other layers are released, and only missing clips and layers are made.
void kro_track::merge_snapshot(kro_patch *patch, TiXmlElement &element)
{
    std::map<int, wxString> movie_by_id;
    std::map<int, TiXmlElement *> clip_element_by_id;
    for (TiXmlElement *c = element.FirstChildElement("Clip"); c; c = c->NextSiblingElement("Clip")) {
        const int id = clip_element_id(*c);
        const char *movie = c->Attribute("movie");
        movie_by_id[id] = wxString::FromUTF8(movie ? movie : "");
        clip_element_by_id[id] = c;
    }
    std::set<int> kept_slots;
    std::map<int, TiXmlElement *> layer_element_by_pos;
    for (TiXmlElement *l = element.FirstChildElement("Layer"); l; l = l->NextSiblingElement("Layer")) {
        const int pos = snapshot_int(*l, "positioninstack", -33);
        const int cid = snapshot_int(*l, "clipid", -33);
        kro_layer *occupant = layer(pos).get_or_null();
        kro_clip *running = occupant ? occupant->clip.get_or_null() : nullptr;
        kro_cached_media *medium = running ? running->get_media() : nullptr;
        const auto movie = movie_by_id.find(cid);
        // Same name part: intro.mov in one folder stays for intro.mp4 in another.
        if (medium && movie != movie_by_id.end() &&
            wxFileName(wxString::FromUTF8(medium->source_file)).GetName() == wxFileName(movie->second).GetName()) {
            kept_slots.insert(pos);
            // The running clip stays in use, so no second one is made from this element.
            clip_element_by_id.erase(cid);
        } else {
            layer_element_by_pos[pos] = l;
        }
    }
    // Released before anything is placed, so the slots are free and place_clip does not delete a
    // layer on the spot; the old ones wait in the queue.
    for (int i = 0; i < slot_count; ++i)
        if (layer_slots[i] && !kept_slots.count(i))
            release_layer(layer_slots[i]);
    active_slot = -33;
    for (const auto &entry : clip_element_by_id)
        create_snapshot_clip(patch, *entry.second, 0);
    const int fade = patch ? patch->fade_in_time() : 0;
    // The map runs from the lowest slot upwards, and place_clip selects each layer it makes, so
    // the highest new slot is selected last. Without a patch the fade time is 0 and the layers
    // appear at once.
    for (const auto &entry : layer_element_by_pos) {
        kro_wptr<kro_layer> placed = place_clip(kro_wptr<kro_clip>(), entry.first);
        if (!placed)
            continue;
        const int slot = placed->position_in_stack;
        placed->load_xml(entry.second, 0);
        if (patch)
            patch->register_layer(placed);
        placed->send_motorfader_feedback();
        if (slot > 0 && fade > 0)
            placed->fade_in(fade);
    }
}
