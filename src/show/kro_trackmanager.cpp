/*
 * Builds and owns the ordered list of tracks, keeps the active one as a position in that list, and
 * routes layer, path and patch requests to the right track. The constructor settles the track
 * count, reads the two mode files and only then makes the tracks, because later steps index that
 * list. Crossfading runs through a queue of at most two tracks: changing the level of one sets the
 * other to the complement. Patches are written and loaded by walking the list downwards from a
 * starting track, wrapping at its start, so both directions agree on which track comes next.
 */
#include "show/kro_trackmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <GL/glew.h>
#include <GL/glx.h>

#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "show/kro_layer.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "show/kro_track.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

// Set by the constructor before it makes its tracks, and cleared by the destructor only while it
// still names the manager being destroyed.
kro_trackmanager *global_trackmanager = nullptr;
kro_trackmanager_hooks trackmanager_hooks;

namespace {

bool read_whole_file(const std::string &path, std::string &text)
{
    // Binary mode leaves the line ends as they are in the file; for_each_line_after_first deals
    // with all three kinds. An empty file still counts as read and gives an empty text, while a
    // file that cannot be opened leaves text unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Calls take(line) for every line after the first, without its line end
// (LF, CRLF or a lone CR).
template <class F>
void for_each_line_after_first(const std::string &text, F take)
{
    // Empty lines in the middle are passed on, so that a caller can count lines, but a line end at
    // the very end of the text adds no further line: "a\r\nb\n" calls take once, with "b".
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        size_t next = end + 1;
        // CR and LF together are one line end. Taken singly they would yield an extra empty line
        // and shift the line numbers that parse_wipe_modes reports.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++next;
        if (!first)
            take(text.substr(start, end - start));
        first = false;
        start = next;
    }
}

bool begins_with(const std::string &text, const char *prefix)
{
    // A text shorter than the prefix compares unequal, so short and empty lines need no length
    // check first.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// How many textures the output mix can sample at once; 0 without a context.
int texture_units_of_the_mix()
{
    // Asking GL for a limit needs a current context. The constructor reads the 0 as "unknown" and
    // then applies no upper limit.
    if (!glXGetCurrentContext())
        return 0;
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    return units;
}

// Letters, digits and '_', not starting with a digit, and no "__" (which
// GLSL reserves).
bool is_glsl_identifier(const std::string &name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name.find("__") != std::string::npos)
        return false;
    // Plain range comparisons keep the test independent of the locale, and the bytes of a
    // non-ASCII UTF-8 character all fail it.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

std::string number_text(unsigned n)
{
    // Sixteen bytes hold the ten digits of the largest 32-bit value and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%u", n);
    return text;
}

}  // namespace

void kro_trackmanager::parse_layer_modes(const std::string &text, std::vector<std::string> &lines,
                                         wxArrayString &names)
{
    // Each accepted line adds exactly one entry to lines and one to names, so an index into one
    // list is valid for the other. Empty lines and comment lines add to neither.
    for_each_line_after_first(text, [&](const std::string &line) {
        if (line.empty() || begins_with(line, "//"))
            return;
        const size_t p = line.find(';');
        // A line without a semicolon has no statement: it gets an empty string in lines to keep
        // the indices level, and its name is what follows the first two characters.
        if (p == std::string::npos) {
            lines.emplace_back();
            names.Add(wxString::FromUTF8(line.size() > 2 ? line.substr(2).c_str() : ""));
            return;
        }
        // The statement keeps its semicolon; the name starts after the two characters that follow
        // it. For "x=y;//Add" p is 3, so the statement is "x=y;" and the name is the text from
        // position 6, "Add". With nothing there the name is empty.
        lines.push_back(line.substr(0, p + 1));
        names.Add(wxString::FromUTF8(p + 3 < line.size() ? line.substr(p + 3).c_str() : ""));
    });
}

void kro_trackmanager::parse_wipe_modes(const std::string &text, wxArrayString &names, std::string &code)
{
    int number = 1;
    for_each_line_after_first(text, [&](const std::string &line) {
        ++number;
        // This test has to come before the one for plain comments, since a name line also begins
        // with "//" and would otherwise be dropped.
        if (begins_with(line, "//--")) {
            // The name becomes part of the mix program's function names: one
            // that is no identifier would break the program, and the output.
            const std::string name = line.substr(4);
            if (is_glsl_identifier(name))
                names.Add(wxString::FromUTF8(name.c_str()));
            else
                report_error("wipemodes.txt line " + std::to_string(number) + ": the mode name \"" + name +
                             "\" is not a GLSL name; the mode is left out");
        } else if (!begins_with(line, "//") && !line.empty()) {
            // The code lines of all modes gather in one string. The line end removed by the
            // splitter is put back, so that a preprocessor line or a trailing comment cannot run
            // into the next line.
            code += line + "\n";
        }
    });
}

kro_trackmanager::kro_trackmanager(const std::string &mode_folder)
{
    {
        singleton_ref<kro_config> cfg;
        configured_track_count = cfg->get_int("/windows/misc/", "track_count", default_track_count());
        // Without a track nothing could be active, and the output mix samples
        // each track on a texture unit of its own.
        const int units = texture_units_of_the_mix();
        // The wanted number is remembered so that the configuration is written only if a limit
        // changed it. With 12 wanted and 8 units the count becomes 8 and is stored; with 4 wanted
        // nothing is written. The lower limit of 1 is applied first, and units above 0 cannot
        // undercut it.
        const int wanted = configured_track_count;
        configured_track_count = std::max(configured_track_count, 1);
        if (units > 0)
            configured_track_count = std::min(configured_track_count, units);
        if (configured_track_count != wanted)
            cfg->set_int("/windows/misc/", "track_count", configured_track_count);
    }

    // An empty mode_folder selects the installed resources. A file that cannot be read is
    // reported, and construction goes on with the corresponding lists empty.
    const std::string folder = mode_folder.empty() ? resource_path("layer-wipe-track") : mode_folder;
    std::string text;
    if (read_whole_file(folder + "/wipemodes.txt", text))
        parse_wipe_modes(text, wipe_mode_names, wipe_code);
    else
        report_error("Wipe modes file corrupt, please re-install");
    text.clear();
    if (read_whole_file(folder + "/layermodes.txt", text))
        parse_layer_modes(text, layer_mode_lines, layer_mode_names);
    else
        report_error("Layer modes file corrupt, please re-install");

    global_trackmanager = this;
    // Names count from 1 while positions in tracks count from 0: tracks[0] is "/kro/track/1".
    for (int n = 1; n <= configured_track_count; ++n) {
        kro_track *made = new kro_track;
        tracks.push_back(kro_wptr<kro_track>(made));
        char name[32];
        std::snprintf(name, sizeof name, "/kro/track/%d", n);
        made->set_name(name);
    }
    active_index = 0;
    // The second track joins first, so it is the older member: when a third track is switched to
    // crossfade, set_crossfade_member drops the second track and keeps the first.
    if (tracks.size() >= 2 && singleton_ref<kro_config>()->get_bool("/windows/misc/", "crossfadeonstart", true)) {
        set_crossfade_member(tracks[1], true);
        set_crossfade_member(tracks[0], true);
    }
    // Comes after the pairing, so that the partner can follow: for a level of 1 couple_crossfade
    // sets the other track to 1 - 1 = 0.
    active_track()->set_value(1.0f);
}

kro_trackmanager::~kro_trackmanager()
{
    // The pair holds plain pointers to the tracks. Emptied first, it cannot lead couple_crossfade
    // to a track that is already deleted.
    crossfade_pair.clear();
    for (kro_wptr<kro_track> &t : tracks) {
        // The list entry is reset before the object is deleted, so the list does not refer to a
        // track while that track is being destroyed.
        kro_track *gone = t.get_or_null();
        t.reset();
        delete gone;
    }
    if (global_trackmanager == this)
        global_trackmanager = nullptr;
}

kro_wptr<kro_track> kro_trackmanager::track(int index) const
{
    // Callers may pass an index they have not checked; an empty pointer is the answer for one out
    // of range.
    if (index < 0 || size_t(index) >= tracks.size())
        return {};
    return tracks[size_t(index)];
}

bool kro_trackmanager::is_active_track(const kro_wptr<kro_track> &t) const
{
    // Testing t first makes an empty t never count as active.
    return t && active_track() == t;
}

int kro_trackmanager::index_of_track(const kro_wptr<kro_track> &t) const
{
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] == t)
            return int(i);
    // A track that is not in the list also gives 0, so the result alone does not show whether the
    // track was found.
    return 0;
}

void kro_trackmanager::set_active_track(const kro_wptr<kro_track> &t)
{
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].get() == t.get())  // "Null pointer" for an empty position or an empty t
            active_index = int(i);
    }
}

void kro_trackmanager::set_active_index(int index)
{
    // The comparison is unsigned, which turns a negative index into a huge one: with four tracks
    // both -1 and 9 select position 3. An empty list gives 0.
    const unsigned last = tracks.empty() ? 0u : unsigned(tracks.size() - 1);
    active_index = int(unsigned(index) < last ? unsigned(index) : last);
    set_active_track(track(active_index));
}

void kro_trackmanager::move_track(const kro_wptr<kro_track> &t, bool forward)
{
    if (!t)
        return;
    const int n = int(tracks.size());
    for (int p = 0; p < n; ++p) {
        if (tracks[size_t(p)] != t)
            continue;
        // The track changes places with its neighbour, and past either end with the track at the
        // other end; the tracks between stay put. Moving D forward in A B C D gives D B C A.
        int other = forward ? p + 1 : p - 1;
        if (other >= n)
            other = 0;
        if (other < 0)
            other = n - 1;
        std::swap(tracks[size_t(p)], tracks[size_t(other)]);
        return;
    }
}

void kro_trackmanager::set_value(float x)
{
    // NaN would pass through the min and max below unchanged, and converting it to an integer is
    // undefined.
    if (std::isnan(x) || tracks.empty())
        return;
    // Values below 1 are a fraction of the list, values from 1 up are a track number counted from
    // 1. With four tracks 0.5 gives 4 * 0.5 = 2, the third track, and so does 3; exactly 1 means
    // the first track, not the end of the range. Negative values end at position 0.
    const double c = configured_track_count;
    // Clamped while still floating: huge values never reach an integer.
    double index = x >= 1.0f ? std::floor(std::min(double(x), c)) - 1.0 : c * double(x);
    index = std::min(std::max(index, 0.0), double(tracks.size() - 1));
    const unsigned i = unsigned(index);
    active_index = int(i);
    set_active_track(track(active_index));
    // The stored value is the middle of the track's share of the range, here 2.5 / 4 = 0.625 for
    // the third of four. Passed in again it selects the same track, well away from the rounding at
    // the borders.
    kro_widget::set_value(float((i + 0.5) * (1.0 / double(tracks.size()))));
}

void kro_trackmanager::set_crossfade_member(const kro_wptr<kro_track> &t, bool on)
{
    kro_track *member = t.get_or_null();
    if (!member)
        return;
    // A member is taken out even when it is to be switched on. It then rejoins at the back as the
    // newest, and no track can be in the queue twice.
    auto found = std::find(crossfade_pair.begin(), crossfade_pair.end(), member);
    if (found != crossfade_pair.end()) {
        member->set_crossfade_silently(false);
        crossfade_pair.erase(found);
    }
    if (on) {
        crossfade_pair.push_back(member);
        member->set_crossfade_silently(true);
    }
    // The front is the oldest member. With A and B paired, switching on C turns A's toggle off and
    // leaves B and C.
    while (crossfade_pair.size() > 2) {
        crossfade_pair.front()->set_crossfade_silently(false);
        crossfade_pair.pop_front();
    }
}

void kro_trackmanager::couple_crossfade(kro_track *t, float x)
{
    // A single member has no partner, so its level moves alone.
    if (crossfade_pair.size() != 2)
        return;
    // Expects t to be one of the pair, as any track but the front one is taken for the back one. A
    // level of 0.3 gives the partner 0.7. The silent setter is needed because set_value would pass
    // the change on to the partner, and so back to t.
    kro_track *partner = crossfade_pair.front() == t ? crossfade_pair.back() : crossfade_pair.front();
    partner->set_fader_silently(1.0f - x);
}

void kro_trackmanager::track_changed(const kro_wptr<kro_track> &t)
{
    // During shutdown no snapshot is requested any more. Otherwise the hook, if one is set, is
    // called before the track is marked for recomposition.
    if (app_shutting_down || !t)
        return;
    if (trackmanager_hooks.request_snapshot)
        trackmanager_hooks.request_snapshot();
    t->recompose = true;
}

// --- layers of the active track

int kro_trackmanager::active_layer_index() const
{
    return active_track()->active_layer_index();
}

kro_wptr<kro_layer> kro_trackmanager::active_track_layer(int slot) const
{
    return active_track()->layer(slot);
}

int kro_trackmanager::used_layer_count() const
{
    // Counts occupied slots, which need not be adjacent; free_layer_count is the remainder of the
    // eight.
    const kro_wptr<kro_track> t = active_track();
    int used = 0;
    for (int i = 0; i < kro_track::layers_per_track(); ++i)
        if (t->layer(i))
            ++used;
    return used;
}

int kro_trackmanager::free_layer_count() const
{
    return kro_track::layers_per_track() - used_layer_count();
}

void kro_trackmanager::select_active_layer(int slot)
{
    active_track()->select_layer(slot);
}

void kro_trackmanager::swap_active_layers(int a, int b)
{
    active_track()->swap_layers(a, b);
}

bool kro_trackmanager::delete_active_layer_at(int slot)
{
    return active_track()->delete_layer_at(slot);
}

bool kro_trackmanager::release_active_layer(const kro_wptr<kro_layer> &layer)
{
    return active_track()->release_layer(layer);
}

// --- layers of any track

bool kro_trackmanager::release_layer(const kro_wptr<kro_track> &t, const kro_wptr<kro_layer> &layer)
{
    if (!t || !layer)
        return false;
    return t->release_layer(layer);
}

void kro_trackmanager::save_active_track_xml(TiXmlElement &element)
{
    active_track()->write_layers_xml(element);
}

void kro_trackmanager::load_active_track_xml(TiXmlElement &element)
{
    // A null patch means that no running clip is carried over and nothing is registered for a
    // patch.
    active_track()->apply_snapshot(nullptr, element, show_clock_ms.load());
}

bool kro_trackmanager::delete_layer(const kro_wptr<kro_layer> &layer)
{
    if (!layer)
        return false;
    // The active track is asked first, then the whole list. A track that does not hold the layer
    // returns false, which lets the search go on.
    if (kro_track *active = active_track().get_or_null())
        if (active->delete_layer(layer))
            return true;
    for (const kro_wptr<kro_track> &t : tracks)
        if (t->delete_layer(layer))
            return true;
    return false;
}

kro_wptr<kro_layer> kro_trackmanager::place_clip(const kro_wptr<kro_clip> &clip, int track_index, int slot)
{
    // Here -33 stands for the active track; in slot the same number is passed on and means the
    // first free slot.
    kro_wptr<kro_track> target = track_index == -33 ? active_track() : track(track_index);
    if (!target)
        return {};
    // The track becomes active even if it turns out to be full and the result is empty. An unknown
    // track index has returned before this and leaves the active track alone.
    set_active_track(target);
    return target->place_clip(clip, slot);
}

// --- paths and remote mirroring

std::string kro_trackmanager::widget_osc_path(const kro_wptr<kro_widget> &owner,
                                              const kro_wptr<kro_widget> &widget) const
{
    // The result is empty if either widget is gone or the owner is neither a layer nor the clip of
    // a layer in any track.
    const kro_widget *owner_object = owner.get_or_null();
    kro_widget *named = widget.get_or_null();
    if (!owner_object || !named)
        return std::string();
    for (size_t t = 0; t < tracks.size(); ++t) {
        const kro_track *track_object = tracks[t].get_or_null();
        if (!track_object)
            continue;
        for (int l = 0; l < kro_track::layers_per_track(); ++l) {
            kro_layer *layer = track_object->layer(l).get_or_null();
            if (!layer)
                continue;
            // Positions count from 0 and path numbers from 1, so tracks[0] with slot 2 gives
            // "/kro/track/1/layer/3/".
            const std::string prefix =
                "/kro/track/" + number_text(unsigned(t + 1)) + "/layer/" + number_text(unsigned(l + 1)) + "/";
            // Both sides are compared as kro_widget pointers, since the address of a base part can
            // differ from that of the whole object.
            if (static_cast<const kro_widget *>(layer) == owner_object)
                return prefix + std::string(named->get_tooltip().utf8_str());
            kro_clip *shown = layer->clip.get_or_null();
            if (!shown || static_cast<const kro_widget *>(shown) != owner_object)
                continue;
            // The controls of the clip's effects, counted from 1.
            for (size_t e = 0; e < shown->effect_chain.size(); ++e)
                for (int p = 0;; ++p) {
                    // The first parameter number without a control ends the search in this effect,
                    // and the next effect follows. If no effect owns the widget, it is named by
                    // its tooltip as a control of the clip itself.
                    const kro_widget *control = shown->effect_param_control(int(e), p).get_or_null();
                    if (!control)
                        break;
                    if (control == named)
                        return prefix + "clip/effect/" + number_text(unsigned(e + 1)) + "/param/" +
                               number_text(unsigned(p + 1));
                }
            return prefix + "clip/" + std::string(named->get_tooltip().utf8_str());
        }
    }
    return std::string();
}

kro_wptr<kro_widget> kro_trackmanager::resolve_path(const t_widget_path &path)
{
    const bool fixture = path.branch == t_widget_path::fixture;
    if (!fixture && path.branch != t_widget_path::track_branch)
        return {};
    // Only the track branch knows -1 as the active track; a fixture path has to name a track by
    // its position from 0.
    kro_wptr<kro_track> target = !fixture && path.track == -1 ? active_track() : track(path.track);
    kro_track *t = target.get_or_null();
    if (!t)
        return fixture ? kro_wptr<kro_widget>() : kro_wptr<kro_widget>(target);
    kro_wptr<kro_layer> layer;
    if (fixture) {
        // A fixture path to an empty slot creates the layer by placing an empty clip there, which
        // also makes the track active. Resolving such a path can therefore change the show.
        layer = t->layer(path.slot);
        if (!layer && path.slot >= 0)
            layer = place_clip(kro_wptr<kro_clip>(), index_of_track(target), path.slot);
    } else if (!path.child.empty() && path.layer_part == t_widget_path::no_layer) {
        return t->find_child(path.child);
    } else if (path.layer_part == t_widget_path::no_layer) {
        return kro_wptr<kro_widget>(target);
    } else {
        layer = path.layer == -1 ? t->active_layer() : t->layer(path.layer);
    }
    kro_layer *l = layer.get_or_null();
    if (!l)
        return {};
    switch (path.layer_part) {
    // Only fixture paths get here without a layer part, as the track branch has returned for them
    // above; they mean the layer itself.
    case t_widget_path::no_layer:
    case t_widget_path::layer_itself:
        return kro_wptr<kro_widget>(layer);
    case t_widget_path::layer_child:
        return l->find_child(path.child);
    case t_widget_path::clip_itself:
        return l->clip ? kro_wptr<kro_widget>(l->clip) : kro_wptr<kro_widget>();
    case t_widget_path::clip_child:
        return l->clip ? l->clip->find_child(path.child) : kro_wptr<kro_widget>();
    case t_widget_path::clip_effect_param:
        return l->clip ? l->clip->effect_param_control(path.effect, path.param) : kro_wptr<kro_widget>();
    case t_widget_path::clip_effect_color: {
        if (!l->clip)
            return {};
        const kro_wptr<kro_widget> picker = l->clip->effect_color_control(path.effect, path.param);
        // Without a channel name the path means the whole colour control, otherwise one channel of
        // it.
        return path.channel.empty() ? picker : kro_widgetresolver::resolve_color_channel(picker, path.channel);
    }
    case t_widget_path::clip_menu_choice:
        // The effect field carries the number of the menu choice for this kind of path.
        return l->clip ? l->clip->menu_choice(path.effect) : kro_wptr<kro_widget>();
    default:
        return {};
    }
}

void kro_trackmanager::collect_widget_values(const std::string &prefix, std::map<std::string, float> &values) const
{
    // The position as a fraction, such as 2 / 4 = 0.5 for the third of four tracks, which
    // set_value turns back into position 2. The lower limit of 1 avoids a division by zero.
    values[prefix + "trackmanager"] = float(active_index) / float(std::max(configured_track_count, 1));
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i]->collect_values(prefix + "track/" + number_text(unsigned(i + 1)) + "/", values);
}

void kro_trackmanager::paint()
{
    gl_set_color(col_grey15);
    kro_widget::paint();
    // Lifts the tracks slightly above the background just painted. This move lies outside the
    // pushed matrix, so it is taken back by hand at the end.
    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    gl_translate(bbox.x1, bbox.y1, 0);
    const float n = float(tracks.empty() ? 1 : tracks.size());
    // Makes one unit equal to one track's share of the box: four tracks in a box 2 wide give a
    // scale of 0.5. Each track then moves the origin on by its own width.
    gl_scale((bbox.x2 - bbox.x1) / n, bbox.y2 - bbox.y1, 1);
    for (const kro_wptr<kro_track> &t : tracks) {
        t->paint();
        gl_translate(t->get_width(), 0, 0);
    }
    gl_pop_matrix();
    gl_translate(0, 0, -0.01);
}

// --- patches

namespace {

int wrapped_position(int x, int count)
{
    if (count < 1)
        return 0;
    // The remainder keeps the sign of x: -1 % 4 is -1, which becomes 3.
    const int r = x % count;
    return r < 0 ? r + count : r;
}

}  // namespace

void kro_trackmanager::snapshot_into_patch(const kro_wptr<kro_patch> &patch, int n)
{
    if (n < 1)
        return;
    kro_patch &target = *patch;
    const int c = int(tracks.size());
    for (int i = 0; i < n; ++i) {
        // Starts at the active track and goes down the list: with four tracks, position 0 active
        // and n = 3 it takes 0, 3 and 2. If n exceeds the number of tracks, tracks repeat. Slice i
        // of the preview shows the track written as number i.
        kro_track &t = *track(wrapped_position(active_index - i, c));
        t.write_snapshot(target);
        t.render_into_slice(n, i, target.preview());
    }
}

void kro_trackmanager::load_patch(const kro_wptr<kro_patch> &patch, const kro_wptr<kro_track> &target)
{
    if (!patch || !target)
        return;
    try {
        if (widget_registry)
            widget_registry->drop_target = kro_wptr<kro_widget>();
        // Works on a copy, so the elements being walked stay valid whatever loading does to the
        // patch's own snapshot. A root element of any other name loads nothing.
        TiXmlElement copy = patch->snapshot;
        if (std::string(copy.Value()) != "KroventisPatch_V2_0")
            return;
        const wxString mode = patch->fade_in_mode();
        const int fade = patch->fade_in_time();
        const float keep = patch->keep_running_value();
        const int p = index_of_track(target);
        const int c = int(tracks.size());
        int k = 0;
        for (TiXmlElement *e = copy.FirstChildElement("Track"); e; e = e->NextSiblingElement("Track"), ++k) {
            // The same downward walk as in snapshot_into_patch, starting at the target: a patch of
            // two tracks dropped on position 0 of four fills positions 0 and 3.
            kro_track &t = *track(wrapped_position(p - k, c));
            t.apply_snapshot(patch.get(), *e, show_clock_ms.load());
            // With keep running on, the track gets its new layers but keeps its wipe mode and
            // level, and no fade starts.
            if (keep > 0.5f)
                continue;
            t.select_wipe_mode(mode);
            // The level drops to 0 before the fader takes it from 0 to 1, so the new layers do not
            // show at the old level first. A time of 10 or less leaves the level as it is.
            if (fade > 10) {
                t.set_value(0);
                widget_fader_start(t.get_fader(), show_clock_ms.load(), 0, 1, fade, 1, 3);
            }
        }
        if (global_set)
            global_set->make_current(patch);
    } catch (...) {
        // Nothing is rolled back: tracks handled before the exception keep what was loaded, and
        // the patch is not made current if the failure came before that step.
        report_error("track cannot load patch");
    }
}
