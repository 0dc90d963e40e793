/*
 * Runs the show editor: a row of tabs with the active page above it, the clips of the live page,
 * and keystone, playlist and sequencer parts that join later through the attach methods and are
 * then owned here. Clicks and receivers arrive in command, which tells them apart by origin and
 * code and passes them to switch_tab, run_place_action or the media cache. active_tab, an index
 * into tab_kinds, decides which page paint draws and which tab it outlines. clips keeps its
 * entries in drawing order, the last on top, and remove_clip both takes a clip out and sees to its
 * deletion.
 */
#include "show/kro_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/intl.h>
#include <wx/window.h>

#include "audio/kro_linksunten.h"
#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_mustexist.h"
#include "core/kro_peeraccess.h"
#include "effects/kro_render.h"
#include "media/kro_cached_media.h"
#include "media/kro_compressthread.h"
#include "media/kro_globalmediacache.h"
#include "show/kro_layer.h"
#include "show/kro_layermanager.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_widgetregistry.h"

kro_editor *global_editor = nullptr;

namespace {

// The largest number of preload rows, and of columns, "/windows/misc/preload"
// may ask for.
constexpr int max_preload_side = 32;

// Tab i sends 100 + i, well clear of the 0 to 5 that the other controls and receivers use.
constexpr int first_tab_code = 100;
// The main window's "Open movie" command.
constexpr int open_movie_command = 6010;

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
    case kro_editor::tab_preload:
        return {"Preload", "preloads - click to open"};
    case kro_editor::tab_keystone:
        return {"Keystone 2", "keystone - edit the projection mapping"};
    case kro_editor::tab_playlist:
        return {"Playlist", "playlist - arrange and play preloads sequentially"};
    case kro_editor::tab_sequencer:
        return {"Sequencer", "sequencer - move layer values along curves"};
    }
    return {"", ""};
}

}  // namespace

kro_editor::kro_editor()
    : kro_filesaveable("packed_showfile", "*.kro", wxGetTranslation("Please Select a Kroventis File"))
{
    new_clip_button.set_text(wxGetTranslation("New Clip .."));
    new_clip_button.set_bbox(0, 0, 2.5f, 1.0f);
    new_clip_button.set_command_target(kro_wptr<kro_widget>(this), 0);
    active_only_label.set_text(wxGetTranslation("Show active track only"));
    active_only_label.set_tooltip(wxGetTranslation("Only clips on active tracks are visible"));
    // Wide enough for the whole label at the default window width of 1024.
    active_only_label.set_bbox(0, 0, 2.6f, 1.0f);
    active_only_toggle.set_bbox(0, 0, 0.5f, 1.0f);
    active_only_toggle.set_command_target(kro_wptr<kro_widget>(this), 5);
    compression_list.set_bbox(0, 0, 30, 30);
    global_editor = this;

    // An index into this list is what the config stores as the last tab and what a button's code
    // carries, so a new order would give stored numbers another page: 3 is the live editor now.
    tab_kinds = {tab_preload, tab_playlist, tab_keystone, tab_live_editor, tab_capture, tab_sequencer};
    active_tab = 0;
    set_tooltip(wxGetTranslation("editor - doubleclick to open file dialog"));
    for (size_t i = 0; i < tab_kinds.size(); ++i) {
        auto *button = new kro_textbutton(wxGetTranslation(text_of(tab_kinds[i]).label));
        button->alignment = 1;
        button->set_command_target(kro_wptr<kro_widget>(this), first_tab_code + int(i));
        tab_buttons.push_back(kro_wptr<kro_textbutton>(button));
    }
    const char *receiver_names[] = {"add", "swap", "flipflop"};
    kro_commandreceiver_delayed *receivers[] = {&add_receiver, &swap_receiver, &flipflop_receiver};
    for (int i = 0; i < 3; ++i) {
        add_child(receiver_names[i], receivers[i]);
        // Codes 2, 3 and 4 stand for add, swap and flipflop; run_place_action takes 2 off again to
        // find the name, so its table must keep this order.
        receivers[i]->set_command_target(kro_wptr<kro_widget>(this), 2 + i);
    }
    singleton_ref<kro_config> cfg;
    // A first start shows the clips: the other pages fill as their owners join.
    const int live_editor = int(std::find(tab_kinds.begin(), tab_kinds.end(), tab_live_editor) - tab_kinds.begin());
    const int stored = cfg->get_int("/windows/misc/editor", "last_active_tab", live_editor);
    switch_tab(stored);  // one outside the list leaves the first tab
    kiosk = cfg->get_int("/windows/misc/", "kiosk_mode", 0) != 0;
    kiosk_button.set_command_target(kro_wptr<kro_widget>(this), 1);
    if (kiosk)
        switch_tab(int(std::find(tab_kinds.begin(), tab_kinds.end(), tab_capture) - tab_kinds.begin()));
    branding = cfg->get_int("/windows/branding", "ar_quell_branding", 0) != 0;
    if (branding)
        branding_logo.reset(new kro_mousesensitive_texture_button("skin/branding/ar_quell/ar_quell_runtime.png"));
    base_directory.clear();

    preload_bank.show_tab = [this] { show_preload_tab(); };
    // Every place is a clip with its own controls: a grid from a damaged or
    // hand-edited file is kept to what a bank can show.
    const char *const preload = "/windows/misc/preload";
    int preload_size[2] = {cfg->get_int(preload, "rows", 5), cfg->get_int(preload, "cols", 3)};
    const char *const keys[2] = {"rows", "cols"};
    for (int i = 0; i < 2; ++i) {
        const int wanted = preload_size[i];
        // 500 rows become 32 and 0 become 1, and the corrected number goes back to the config, so
        // the next start reads one within the limits.
        preload_size[i] = std::clamp(wanted, 1, max_preload_side);
        if (preload_size[i] != wanted)
            cfg->set_int(preload, keys[i], preload_size[i]);
    }
    preload_bank.create_places(preload_size[0], preload_size[1]);
}

kro_editor::~kro_editor()
{
    // An exception leaving a destructor ends the program, so each step has its own catch, and a
    // failure in one does not keep the later steps from running.
    try {
        singleton_ref<kro_config> cfg;
        cfg->set_int("/windows/misc/editor", "last_active_tab", active_tab);
    } catch (...) {
        log_message("editor: the last tab could not be stored");
    }
    try {
        sequencer.reset();
    } catch (...) {
        log_message("editor: the sequencer could not be deleted");
    }
    try {
        playlist.reset();
    } catch (...) {
        log_message("editor: the playlist could not be deleted");
    }
    if (keystone) {
        try {
            // The listener comes from the keystone object, so the keyboard hook has to let go of
            // it before that object is deleted.
            if (editor_hooks.keyboard_listen)
                editor_hooks.keyboard_listen(&keystone->listener(), false);
            keystone.reset();
        } catch (...) {
            log_message("editor: the keystone editor could not be deleted");
        }
    }
    try {
        preload_bank.save_default();
    } catch (...) {
        log_message("editor: the default preload could not be saved");
    }
    for (kro_wptr<kro_textbutton> &button : tab_buttons)
        delete button.get_or_null();
    tab_buttons.clear();
    // remove_clip shortens the list when it succeeds, but it throws for an empty entry and returns
    // without erasing for a type 14 clip. The size test then drops the entry here, so each round
    // shortens the list and the loop ends.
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
    branding_logo.reset();
}

// The editor writes no state of its own: a save gets an empty document, and restore ignores what
// it is given.
TiXmlDocument kro_editor::capture()
{
    return TiXmlDocument();
}

void kro_editor::restore(TiXmlDocument) {}

void kro_editor::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code != mouse_double_click || active_kind() != tab_live_editor)
        return;
    wxWindow *top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    // QueueEvent takes ownership of the event and delivers it from the event loop, so the command
    // does not run inside this mouse call.
    if (top)
        top->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, open_movie_command));
}

void kro_editor::command(float code, float value, float, float origin)
{
    // Turning a negative float into an unsigned is undefined, so anything not above 0, NaN
    // included, becomes 0. Code 0 with origin 1 is a real command, the New Clip button's.
    const unsigned c = code > 0 ? unsigned(code) : 0u;
    const unsigned o = origin > 0 ? unsigned(origin) : 0u;
    // Origin 4 with codes 2 to 4 belongs to the add, swap and flipflop receivers, and value names
    // the place. The buttons act on origin 1 alone. Code 5, the active-track toggle, has no
    // branch: the live page reads the toggle's value when it paints.
    if (o == 4 && c >= 2 && c <= 4) {
        run_place_action(int(c), value);
        return;
    }
    if (o != 1)
        return;
    if (c == 0 && global_mediacache) {
        global_mediacache->open_default_clip();
    } else if (c == 1) {
        // The banner's click comes inside the widgets' mouse dispatch (maybe
        // inside a frame): the question is asked once that is done, from the
        // event loop, where the output runs on while it waits.
        auto ask = [] {
            // The call may run after the editor is gone, so it captures nothing and looks at
            // global_editor afresh.
            if (global_editor && global_editor->kiosk && editor_hooks.leave_kiosk_mode &&
                editor_hooks.leave_kiosk_mode())
                global_editor->kiosk = false;
        };
        if (kiosk && wxTheApp)
            wxTheApp->CallAfter(ask);
        else if (kiosk)
            ask();
    } else if (c >= unsigned(first_tab_code) && c < unsigned(first_tab_code) + tab_kinds.size())
        switch_tab(int(c) - first_tab_code);
}

kro_editor::t_tabtype kro_editor::active_kind() const
{
    if (active_tab < 0 || size_t(active_tab) >= tab_kinds.size())
        return t_tabtype(-1);
    return tab_kinds[size_t(active_tab)];
}

void kro_editor::run_place_action(int code, float value)
{
    // Places count from 1 outside: 3 gives index 2, and 2.9 gives index 1. Values below 1 and NaN
    // mean the first place, and the cap at 1e9 keeps the cast in range before the size test below
    // turns such a number down.
    const size_t index = value >= 1 ? size_t(std::min(double(value) - 1, 1e9)) : 0;
    if (index >= preload_bank.places.size())
        return;
    static const char *const names[] = {"add", "swap", "flipflop"};
    kro_preloadclip &preload = preload_bank.places[index]->clip;
    kro_wptr<kro_widget> child = preload.find_child(names[code - 2]);
    if (kro_widget *action = child.get_or_null())
        action->set_value(0);
    else
        report_error("Could not resolve command");
}

void kro_editor::switch_tab(int index)
{
    if (index < 0 || size_t(index) >= tab_kinds.size())
        return;
    // Without a keyboard, or without the hook that tells of one, the keystone tab leads to the
    // first tab instead.
    const bool keyboard = editor_hooks.keyboard_present && editor_hooks.keyboard_present();
    if (!keyboard && tab_kinds[size_t(index)] == tab_keystone)
        index = 0;
    active_tab = index;
    const t_tabtype kind = tab_kinds[size_t(index)];
    set_tooltip(wxGetTranslation(text_of(kind).hint));
    // The keystone editor hears the keyboard while its tab is shown.
    if (keystone && editor_hooks.keyboard_listen)
        editor_hooks.keyboard_listen(&keystone->listener(), kind == tab_keystone);
    // The warning is shown once per editor. timesync_warned is set only when it was given, so with
    // the setting off each switch to the keystone tab reads the config again and notices a later
    // change.
    if (kind != tab_keystone || timesync_warned)
        return;
    singleton_ref<kro_config> cfg;
    if (cfg->get_int("/osc/broadcast/", "timesync", 0) != 0) {
        report_error("\nWarning: OSC timesync activated and Keystone Tab active,\n"
                     "other computers may move our pivots with their keystrokes.\n"
                     "Please *disable* OSC receiving during Keystone operations.");
        timesync_warned = true;
    }
}

void kro_editor::set_value(float v)
{
    const int last = std::min(int(tab_kinds.size()), value_tab_count) - 1;
    // Values between 0 and 1 are spread over the tabs and rounded down: with last at 4, 0.5 picks
    // tab 2 and 0.99 tab 3, so only 1 and above reach the last. NaN is caught first, as it has no
    // defined int value.
    if (std::isnan(v) || v <= 0)
        active_tab = 0;
    else if (v >= 1)
        active_tab = last;
    else
        active_tab = std::min(last, int(v * float(last)));
    kro_widget::set_value(v);
}

// Takes the value argument "loadkeystone", in upper or lower case, followed by a path; other
// messages go to the base class. A path that is not allowed is reported and still returns true,
// since the message was meant for this editor. A missing path throws.
bool kro_editor::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    if (message.ArgumentCount() == 0)
        return kro_widget::receive_osc(message, address_rest);
    osc::ReceivedMessageArgumentIterator arg = message.ArgumentsBegin();
    if (!osc_value_argument(message, address_rest, arg) || arg == message.ArgumentsEnd())
        return kro_widget::receive_osc(message, address_rest);
    if (!arg->IsString() || wxString::FromUTF8(arg->AsStringUnchecked()).Lower() != "loadkeystone")
        return kro_widget::receive_osc(message, address_rest);
    ++arg;
    if (arg == message.ArgumentsEnd())
        throw osc::MissingArgumentException();
    const wxString path = wxString::FromUTF8(arg->AsString());  // a wrong type throws
    std::string why;
    if (!kro_peer_path_allowed(path.utf8_string(), why)) {
        report_error("Keystone file " + path.utf8_string() + " not loaded: " + why);
        return true;
    }
    load_keystone_file(path);
    return true;
}

// A kind that is not in the list leaves the tab as it is; the playlist and live editor versions
// work the same way.
void kro_editor::show_preload_tab()
{
    auto found = std::find(tab_kinds.begin(), tab_kinds.end(), tab_preload);
    if (found != tab_kinds.end())
        active_tab = int32_t(found - tab_kinds.begin());
}

void kro_editor::show_playlist_tab()
{
    auto found = std::find(tab_kinds.begin(), tab_kinds.end(), tab_playlist);
    if (found != tab_kinds.end())
        active_tab = int32_t(found - tab_kinds.begin());
}

void kro_editor::draw_kiosk_banner()
{
    if (!kiosk)
        return;
    gl_push_matrix();
    gl_translate(0, 0, 5);
    const bool depth = gl_set_capability(GL_DEPTH_TEST, false);
    gl_set_color(1, 0, 0, 0.3f);
    kiosk_button.set_x2(17);
    kiosk_button.set_y2(bbox.y2 - bbox.y1 + bottom_panel_height());
    kiosk_button.paint();
    gl_set_capability(GL_DEPTH_TEST, depth);
    gl_pop_matrix();
}

void kro_editor::clip_position(const kro_wptr<kro_layer> &layer, const kro_wptr<kro_track> &track, double &x,
                               double &y)
{
    if (!layer || !track) {
        // Clips without a layer or track cycle through 15 places in three rows of five. A count of
        // 7 gives row 1, column 2: 2.6 to the right plus 0.75 for the odd row, and 0.6 down.
        const int c = unplaced_count % 15;
        ++unplaced_count;
        if (unplaced_count < 0)
            unplaced_count = 0;  // never wraps to a negative place
        const int row = c / 5;
        const int column = c - 5 * row;
        x = 1 + bbox.x1 + 1.3 * column + (row % 2 ? 0.75 : 0);
        y = bbox.y2 - 3 - 0.6 * row;
        return;
    }
    kro_trackmanager &tracks_panel = kro_must(global_trackmanager, "track manager");
    const double tracks = double(std::max<size_t>(1, tracks_panel.tracks.size()));
    const double t = tracks_panel.index_of_track(track);
    const double y1 = tracks_panel.bbox.y1, y2 = tracks_panel.bbox.y2;
    const double track_height = track->get_height();
    const int s = layer->position_in_stack;
    const double w = bbox.x2 - bbox.x1;
    // Each track takes an equal share of the panel's height, and odd stack positions are offset by
    // 0.2 of a track more than even ones, so neighbouring layers do not line up. x spreads the
    // stack from a tenth of the width onwards: with 4 layers, position 1 is at 0.1 + 0.8 / 4 = 0.3
    // of it.
    y = y1 + t * (y2 - y1) / tracks + track_height * (s % 2 ? 0.4 : 0.2);
    x = 0.1 * w + 0.8 * w * s / kro_layermanager::layers_per_track();
}

void kro_editor::show_live_editor_tab()
{
    auto found = std::find(tab_kinds.begin(), tab_kinds.end(), tab_live_editor);
    if (found != tab_kinds.end())
        active_tab = int32_t(found - tab_kinds.begin());
}

void kro_editor::update_compression_progress(kro_cached_media *medium, int done, int total)
{
    // The list takes total before done, the other way round from this method.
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

kro_wptr<kro_clip> kro_editor::create_clip_copy(const kro_wptr<kro_clip> &source)
{
    kro_clip *from = source.get_or_null();
    if (!from)
        throw "Null pointer";
    kro_wptr<kro_clip> clip = create_clip();
    clip->activate();
    clip->copy_from(*from);
    clip->activate();
    float x = 0, y = 0;
    // Placed before it joins clips, so the search for a free spot does not count the new clip
    // itself.
    new_clip_place(nullptr, x, y);
    clip->set_target_position(x, y);
    clips.push_back(clip);
    return clip;
}

kro_wptr<kro_clip> kro_editor::create_clip_for_media(kro_cached_media *medium, const float *drop_point)
{
    kro_wptr<kro_clip> clip = create_clip();
    clip->set_media(medium);
    float x = 0, y = 0;
    new_clip_place(drop_point, x, y);
    clip->set_target_position(x, y);
    clips.push_back(clip);
    return clip;
}

// With a drop point, the clip's 4 by 4 box hangs by its top left corner from that point and is
// pushed back inside the page: dropped at y 10, its lower edge is at 6. Otherwise the first free
// grid place is taken, left to right from the lowest row up. With none free, the first place is
// used again.
void kro_editor::new_clip_place(const float *drop_point, float &x, float &y) const
{
    constexpr float box = 4, pitch = 4.2f, first_x = 0.2f, first_y = 2.0f;
    const float right = std::max(bbox.x1, bbox.x2 - box), top = std::max(first_y, bbox.y2 - box);
    if (drop_point) {
        x = std::min(std::max(drop_point[0], bbox.x1), right);
        y = std::min(std::max(drop_point[1] - box, bbox.y1), top);
        return;
    }
    auto covered = [this](float px, float py) {
        for (const kro_wptr<kro_clip> &c : clips) {
            const kro_clip *clip = c.get_or_null();
            // Only clips at full size cover a place, and only when they are less than 2 units away
            // in both directions.
            if (clip && clip->current_scale() > 0.99f && std::fabs(clip->current_x() - px) < box / 2 &&
                std::fabs(clip->current_y() - py) < box / 2)
                return true;
        }
        return false;
    };
    x = bbox.x1 + first_x;
    y = first_y;
    // On a page from 0 to 16 the columns start at 0.2, 4.4 and 8.6, since 12.8 would pass the
    // right limit of 12. The small allowance takes up the rounding that repeated adding of the
    // pitch brings.
    for (float py = first_y; py <= top + 1e-3f; py += pitch)
        for (float px = bbox.x1 + first_x; px <= right + 1e-3f; px += pitch)
            if (!covered(px, py)) {
                x = px;
                y = py;
                return;
            }
}

// paint_live_editor_page draws the list in order, each clip higher than the one before, so moving
// a clip to the end puts it on top. The entry is copied out before the erase, which invalidates
// the iterator.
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
    // clip can be a reference into clips, as in the destructor's call with clips.back(), so from
    // the erase on only object is used.
    clips.erase(found);
    // Deleted at once only at shutdown or without a registry to queue it. Otherwise the deletion
    // waits, since a clip can be removed from within its own paint.
    if (app_shutting_down || !widget_registry) {
        delete object;
        return true;
    }
    kro_wptr<kro_widget> widget(object);
    widget_registry->remove_overlay(widget);
    widget_registry->queue_deletion(widget);
    return true;
}

// The tab row is this high and the pages begin right above it, so both have to take the number
// from here. Without an analyser panel it is half a unit.
float kro_editor::bottom_panel_height() const
{
    return analyser_panel ? analyser_panel->get_height() : 0.5f;
}

void kro_editor::remove_clips_of_failed_media()
{
    // Collected first, since remove_clip erases from clips and would invalidate the loop over it.
    // Clips used by a layer and type 14 clips stay, even when their medium failed.
    std::vector<kro_wptr<kro_clip>> failed;
    for (const kro_wptr<kro_clip> &c : clips) {
        kro_clip *clip = c.get_or_null();
        kro_cached_media *medium = clip ? clip->get_media() : nullptr;
        if (medium && medium->failed_after_open() && clip->get_type_code() != 14 && clip->layer_user_count() == 0)
            failed.push_back(c);
    }
    for (const kro_wptr<kro_clip> &c : failed) {
        c->get_media()->housekeeping();  // its reason, once
        remove_clip(c);
    }
}

void kro_editor::paint()
{
    remove_clips_of_failed_media();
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
    case tab_preload:
        paint_preload_page();
        break;
    case tab_playlist:
        paint_playlist_page();
        break;
    case tab_keystone:
        paint_keystone_page();
        break;
    case tab_sequencer:
        paint_sequencer_page();
        break;
    default:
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
        // Eight points: along the row's top to the active tab, down and along its bottom edge,
        // back up, on to the right border and up that. With six tabs on a page from 0 to 12 and
        // tab 2 active, l is 4 and r is 6.
        const float strip[16] = {bbox.x1, row_top, l, row_top, l,       bbox.y1, r,       bbox.y1,
                                 r,       row_top, bbox.x2, row_top, bbox.x2, 0, bbox.x2, bbox.y2};
        if (!draw_batch_add(batch_primitive::strip, strip, 8)) {
            glVertexPointer(2, GL_FLOAT, 0, strip);
            gl_draw_arrays(GL_LINE_STRIP, 0, 8);
        }
    }
    // Drawn here within the widget pass, the banner is picked before
    // everything below it; the pass draws it once more over the whole tree.
    draw_kiosk_banner();
    gl_pop_matrix();
}

// Lays a grid of a by b units over the page area above the tab row, so that a page draws in its
// own units. With a page 15 wide and 10.5 high and a row of 0.5, a grid of 30 by 30 makes a unit
// 0.5 wide and 10 / 30 = 0.33 high. It changes the current matrix, so callers push one first.
void kro_editor::apply_page_transform(float a, float b)
{
    const float h = bottom_panel_height();
    gl_translate(bbox.x1, bbox.y1 + h, 0);
    gl_scale(bbox.x2 - bbox.x1, bbox.y2 - bbox.y1 - h, 1);
    gl_scale(1.0 / a, 1.0 / b, 1);
}

void kro_editor::paint_keystone_page()
{
    if (!keystone)
        return;
    gl_push_matrix();
    apply_page_transform(30, 31);
    keystone->widget().paint();
    gl_pop_matrix();
}

void kro_editor::paint_preload_page()
{
    gl_push_matrix();
    apply_page_transform(1, 1);
    preload_bank.paint();
    gl_pop_matrix();
}

void kro_editor::paint_playlist_page()
{
    if (!playlist)
        return;
    kro_widget &list = playlist->widget();
    gl_push_matrix();
    // The playlist's own size serves as the grid, so the list fills the page whatever that size
    // is.
    apply_page_transform(list.get_width(), list.get_height());
    list.paint();
    gl_pop_matrix();
}

void kro_editor::paint_sequencer_page()
{
    if (!sequencer)
        return;
    // Timelines below the first reach past the page: nothing of them covers
    // the tab row, nor can be picked there.
    const float units = bbox.y2 - bbox.y1;
    // The scissor works in window pixels: 700 pixels over 14 units make 50 each, so a tab row of
    // 0.5 cuts off the lowest 25. A page without height gives 0 here instead of a division by 0.
    const float pixels_per_unit = units > 0 ? (window_rect.y2 - window_rect.y1) / units : 0;
    gl_scissor_guard scissor(window_rect.x1, window_rect.y1 + bottom_panel_height() * pixels_per_unit, window_rect.x2,
                             window_rect.y2);
    gl_push_matrix();
    apply_page_transform(34, 34);
    kro_widget &button = sequencer->create_button();
    gl_push_matrix();
    gl_translate(1, 34 - button.get_height(), 0.01);
    gl_set_color(col_grey35);
    if (auto *framed = dynamic_cast<kro_button *>(&button))
        framed->paint_with_frame();
    else
        button.paint();
    gl_pop_matrix();
    sequencer->widget().paint();
    gl_pop_matrix();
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
    const bool active_only = active_only_toggle.get_value() > 0.5f;
    for (const kro_wptr<kro_clip> &entry : order) {
        kro_clip *clip = entry.get_or_null();
        if (!clip)
            continue;
        // Only active tracks' clips, and those on no layer, show then.
        if (active_only && clip->layer_user_count() > 0 && !clip->is_on_active_layer())
            continue;
        clip->render_effects();
        clip->output_texture();
        clip->paint_controls();
        clip->draw_buttons();
        clip->paint();
        gl_translate(0, 0, 0.1);
    }
    gl_pop_matrix();

    if (branding && branding_logo) {
        // Half the page wide at its top left, 512 by 152 as the picture.
        const float x1 = bbox.x1 + 0.1f, x2 = bbox.x2 - 0.1f, y2 = bbox.y2 - 0.1f;
        const float logo_width = (x2 - x1) / 2;
        // On a page 15 wide the logo is 14.8 / 2 = 7.4 wide and 7.4 * 152 / 512 = 2.2 high.
        branding_logo->set_bbox(x1, y2 - logo_width * 152.0f / 512.0f, x1 + logo_width, y2);
        gl_push_matrix();
        // This lies between the level of the first clip, 1, and that of the second, 1.1.
        gl_translate(0, 0, 1.01);
        gl_set_color(1, 1, 1, 1);
        branding_logo->paint();
        gl_pop_matrix();
    }
}

void kro_editor::attach_keystone(std::unique_ptr<kro_keystone_editor> editor)
{
    // The old listener is withdrawn before the assignment deletes its editor. The new one is
    // joined at once if the keystone tab is already active, as it can be from the stored tab,
    // which the constructor chose before any keystone editor was there.
    if (keystone && editor_hooks.keyboard_listen)
        editor_hooks.keyboard_listen(&keystone->listener(), false);
    keystone = std::move(editor);
    if (keystone && editor_hooks.keyboard_listen && active_kind() == tab_keystone)
        editor_hooks.keyboard_listen(&keystone->listener(), true);
}

void kro_editor::attach_playlist(std::unique_ptr<kro_cue_playlist> list)
{
    playlist = std::move(list);
}

void kro_editor::attach_sequencer(std::unique_ptr<kro_sequencer_page> page)
{
    sequencer = std::move(page);
}

bool kro_editor::load_keystone_file(const wxString &path)
{
    if (!keystone) {
        report_error("Keystone file " + path.utf8_string() + " not loaded: there is no keystone editor");
        return false;
    }
    std::string why;
    // Only a load made within a peer request has its path checked here; receive_osc checks its own
    // before it calls.
    if (kro_in_peer_request() && !kro_peer_path_allowed(path.utf8_string(), why)) {
        report_error("Keystone file " + path.utf8_string() + " not loaded: " + why);
        return false;
    }
    return keystone->file().load_from(path);
}

// Loading and saving answer false when no keystone editor is attached; the page and element
// methods below then do nothing.
bool kro_editor::load_keystone_dialog() { return keystone && keystone->file().load_dialog(false); }

bool kro_editor::save_keystone(bool prompt) { return keystone && keystone->file().save(prompt); }

bool kro_editor::save_keystone_as() { return keystone && keystone->file().save_as_dialog(); }

void kro_editor::keystone_show_element_page()
{
    if (keystone)
        keystone->show_element_panel();
}

void kro_editor::keystone_show_pivot_page()
{
    if (keystone)
        keystone->show_pivot_panel();
}

void kro_editor::keystone_show_dmx_page()
{
    if (keystone)
        keystone->show_dmx_grabber_panel();
}

void kro_editor::keystone_show_pixelserver_page()
{
    if (keystone)
        keystone->show_pixelserver_grabber_panel();
}

void kro_editor::keystone_show_network_page()
{
    if (keystone)
        keystone->show_network_grabber_panel();
}

void kro_editor::keystone_duplicate_element()
{
    if (keystone)
        keystone->duplicate_selected();
}

void kro_editor::keystone_move_element(int move_kind)
{
    if (keystone)
        keystone->reorder_selected(move_kind);
}

void kro_editor::keystone_delete_element(const kro_wptr<kro_widget> &element)
{
    if (keystone)
        keystone->remove_element(element);
}

kro_wptr<kro_widget> kro_editor::keystone_element_from_path(const std::vector<wxString> &segments, size_t &next)
{
    if (next + 2 > segments.size())
        return {};
    const wxString kind = segments[next];
    const wxString number = segments[next + 1];
    // Moved past kind and number before either is checked, so the caller's place in the path
    // advances even when no element is found; with fewer than two segments left it stays. Numbers
    // count from 1: "3" asks for index 2, and the upper limit keeps n - 1 within int.
    next += 2;
    long n = 0;
    if (!keystone || !number.ToCLong(&n) || n < 1 || n > INT32_MAX)
        return {};
    return keystone->element_by_kind(kind, int(n - 1));
}

// Without an editor the answer is true, which matches keystone_output_pass: it then copies the
// picture as it is.
bool kro_editor::keystone_leaves_picture_unchanged() const
{
    return !keystone || keystone->leaves_picture_unchanged();
}

void kro_editor::keystone_output_pass(unsigned target)
{
    if (keystone) {
        keystone->render_output(target);
        return;
    }
    // Made at the first plain copy and kept for later ones. The copy reads the texture that is
    // bound, so the caller binds the picture before this method runs.
    if (!keystone_fbo)
        keystone_fbo.reset(new FramebufferObject);
    render_copy_bound_texture(*keystone_fbo, target);
}
