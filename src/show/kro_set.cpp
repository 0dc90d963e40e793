/*
 * Keeps an ordered list of patches and turns buttons, OSC messages, device events and plain
 * numbers into loads on a track. Stepping moves step_position and current_patch, and of the step
 * functions only play loads a patch; a number given to set_value is parked in the pending fields
 * and loaded from paint once its delay has passed. Creating, moving and removing a patch end in
 * renumber and record_snapshot, so that stored indices and the undo history follow the list. Files
 * are written by write_set and read by read_set_file, which appends, so a caller that wants a
 * replacement clears the list first.
 */
#include "show/kro_set.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include <GL/glew.h>
#include <osc/OscReceivedElements.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_platformutils.h"
#include "core/kro_replacefile.h"
#include "core/kro_singleton.h"
#include "core/kro_xmlreader.h"
#include "effects/kro_render.h"
#include "show/kro_patch.h"
#include "show/kro_track.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_widgetregistry.h"

kro_set *global_set = nullptr;
kro_set_hooks set_hooks;

namespace {

const char *const settings_section = "/windows/misc/set";
const char *const defaultset_section = "/windows/defaultset/";
const t_rgba set_background{0.15f, 0.15f, 0.15f, 1};
const t_rgba set_controls{0.35f, 0.35f, 0.35f, 1};

// Changes the working directory for a scope and returns to the one before on
// every way out, exceptions included.
class working_directory_scope {
public:
    explicit working_directory_scope(const wxString &folder)
    {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer))
            previous = buffer;
        // A throw here means the destructor does not run, and none is needed: a failed chdir
        // leaves the directory unchanged. In write_set the throw ends as "Cannot save set".
        if (!folder.empty() && chdir(folder.fn_str()) != 0)
            throw "Cannot change to the set's folder";
    }
    ~working_directory_scope()
    {
        // Only logged, because this may run while another exception is unwinding, and an exception
        // leaving a destructor ends the program. An empty previous means there is no known folder
        // to return to.
        if (!previous.empty() && chdir((previous + "/").c_str()) != 0)
            log_message("The working directory could not be restored to %s", previous.c_str());
    }
    working_directory_scope(const working_directory_scope &) = delete;
    working_directory_scope &operator=(const working_directory_scope &) = delete;

private:
    std::string previous;
};

// Index v as an integer, clamped before the conversion.
int32_t clamped_index(double v)
{
    // Converting a double outside the integer's range is undefined, so both ends are caught first:
    // 3e9 gives INT_MAX, while 12.7 passes through and is cut to 12. NaN would pass both tests, so
    // callers must sort it out beforehand, as set_value does.
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int32_t(v);
}

void throw_unless(bool ok)
{
    if (!ok)
        throw "Null pointer";
}

}  // namespace

namespace {

// Decodes the stored previews of a run of patch elements on a few worker
// threads while the GUI thread builds the patches, in element order and at
// most a window ahead of the patch being built. The elements are only read.
class preview_prefetch {
public:
    // results and done take their sizes from the member elements, which works because elements is
    // declared first and so already filled. Keep that order of the members.
    explicit preview_prefetch(std::vector<const TiXmlElement *> list)
        : elements(std::move(list)), results(elements.size()), done(elements.size(), 0)
    {
        const unsigned cores = std::thread::hardware_concurrency();
        // One core is left to the GUI thread and three helpers are the limit: 2 cores give 1
        // helper, 8 give 3. With a single element, or a core count of 1 or 0 (unknown), there are
        // none, and take leaves all decoding to the reader.
        const size_t count = elements.size() < 2 || cores < 2 ? 0 : std::min<size_t>(cores - 1, 3);
        for (size_t i = 0; i < count; ++i) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer helpers; the GUI thread decodes what is left
            }
        }
    }
    ~preview_prefetch()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Set under the lock, so that a helper which has just tested its condition and is
            // about to sleep cannot miss the wake-up; the join below would otherwise wait forever.
            // A helper in the middle of a decode finishes that element first.
            stopping = true;
        }
        window_moved.notify_all();
        for (std::thread &t : workers)
            t.join();
    }
    preview_prefetch(const preview_prefetch &) = delete;
    preview_prefetch &operator=(const preview_prefetch &) = delete;

    size_t size() const { return elements.size(); }
    const TiXmlElement &element(size_t i) const { return *elements[i]; }

    // The preview of element i, taken in order; not done when nobody has
    // decoded it yet: read_element then decodes it itself.
    kro_patch::decoded_preview take(size_t i)
    {
        std::unique_lock<std::mutex> hold(lock);
        // Everything below next has been claimed. Raising next past i under the lock claims the
        // element for the caller, so no helper starts on it, and the untouched default result is
        // returned. Without helpers each call comes through here.
        if (next <= i) {
            next = i + 1;  // not begun: the caller decodes it, nobody waits
        } else if (!done[i]) {
            // Tells the helper working on i that a wake-up is wanted. Both sides use the lock, so
            // either the helper sees awaited or this thread sees done already set. One slot is
            // enough because there is a single reader.
            awaited = i;
            item_done.wait(hold, [&] { return done[i] != 0; });
            awaited = none;
        }
        kro_patch::decoded_preview result = std::move(results[i]);
        taken = i + 1;
        // Wakes are system calls: only a helper held back by the window is woken.
        const bool wake = held_back > 0;
        // Unlocked before the wake-up, so that the helper does not run straight into a held lock.
        // Waking one is enough, since each take moves the window on by one element.
        hold.unlock();
        if (wake)
            window_moved.notify_one();
        return result;
    }

private:
    // Limits how many decoded previews wait in memory. Before the first take, helpers may claim
    // elements 0 to 15; take(0) sets taken to 1 and frees element 16.
    static constexpr size_t window = 16;

    void work()
    {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> hold(lock);
                ++held_back;
                window_moved.wait(hold, [&] { return stopping || next >= elements.size() || next < taken + window; });
                --held_back;
                if (stopping || next >= elements.size())
                    return;
                // Claimed under the same hold of the lock as the test above, so two helpers cannot
                // get the same element.
                i = next++;
            }
            kro_patch::decoded_preview result;
            // Decoding runs without the lock, so helpers work side by side and do not hold up
            // take. An exception leaving a thread's function would end the program, so it stops
            // here, and the element is still marked done below to release a waiting reader.
            try {
                result = kro_patch::decode_stored_preview(*elements[i]);
            } catch (...) {
                result = kro_patch::decoded_preview();  // not done: decoded again by the reader
            }
            bool wake;
            {
                std::lock_guard<std::mutex> hold(lock);
                results[i] = std::move(result);
                done[i] = 1;
                wake = awaited == i;
            }
            if (wake)
                item_done.notify_one();
        }
    }

    std::vector<const TiXmlElement *> elements;
    std::vector<kro_patch::decoded_preview> results;
    std::vector<char> done;
    static constexpr size_t none = ~size_t(0);
    // Both are guarded by lock and only grow as long as elements are taken in order: next is the
    // first unclaimed element, taken the number handed to the reader. taken never passes next.
    size_t next = 0, taken = 0;
    size_t awaited = none;  // the element the reader waits for
    size_t held_back = 0;   // helpers waiting for the window to move
    bool stopping = false;
    std::mutex lock;
    std::condition_variable item_done, window_moved;
    std::vector<std::thread> workers;
};

}  // namespace

// --- construction

kro_set::kro_set()
    : kro_filesaveable("set", "*.krs", wxGetTranslation("Please Select a Set File"), false)
{
    singleton_ref<kro_config> cfg;
    last_name = wxString::FromUTF8(cfg->get_string(settings_section, "last_name", "").c_str());
    last_fade_mode = wxString::FromUTF8(cfg->get_string(settings_section, "last_fademode", "").c_str());
    last_fade_in_time = cfg->get_int(settings_section, "last_fade_in_time", 0);
    last_keep_running = cfg->get_bool(settings_section, "last_keep_running", false);
    const double width = cfg->get_double(settings_section, "width", 2.0);

    set_tooltip(wxGetTranslation("set - drag from layermanager to create snapshots"));
    // The right edge is fixed at 17 and the stored width places the left one: the default of 2
    // gives x1 = 15.
    bbox = t_widget_box{float(17.0 - width), 0.0f, 17.0f, 1.0f};
    edge_flags |= edge_left;

    const kro_wptr<kro_widget> self(this);
    scroll_bar.set_tooltip(wxGetTranslation("drag to scroll patches"));
    scroll_bar.kro_widget::set_value(0);
    // The place in this list is the command code that command switches on, 0 to 3, and names below
    // follows the same order. Change all three together.
    step_buttons = {&first_button, &play_button, &prev_button, &next_button};
    const char *names[] = {"/kro/set/first", "/kro/set/play", "/kro/set/prev", "/kro/set/next"};
    for (int i = 0; i < 4; ++i) {
        step_buttons[size_t(i)]->set_name(names[i]);
        step_buttons[size_t(i)]->set_command_target(self, i);
    }
    set_button_aux_flag(&play_button, true);

    // Sized before is_collapsed is asked below, because that reads this width. Its command code 4
    // follows on from the four buttons.
    panel_toggle.set_bbox(0, 0, 0.2f, 0.2f);
    panel_toggle.kro_widget::set_value(is_collapsed() ? 0.0f : 1.0f);
    panel_toggle.set_command_target(self, 4);
    panel_toggle.set_tooltip(wxGetTranslation("Hide/Show Set"));

    record_snapshot();
}

kro_set::~kro_set()
{
    // The settings and the patches have a try block each, so that a failing configuration does not
    // keep the patches from being deleted.
    try {
        singleton_ref<kro_config> cfg;
        cfg->set_double(settings_section, "width", double(bbox.x2 - bbox.x1));
        if (!last_name.empty())
            cfg->set_string(settings_section, "last_name", last_name.utf8_string());
        // Fade time and keep-running are stored only together with a fade mode, since create_patch
        // also applies the three as one. An empty value leaves the stored setting as it was.
        if (!last_fade_mode.empty()) {
            cfg->set_string(settings_section, "last_fademode", last_fade_mode.utf8_string());
            cfg->set_int(settings_section, "last_fade_in_time", last_fade_in_time);
            cfg->set_bool(settings_section, "last_keep_running", last_keep_running);
        }
    } catch (...) {
        log_message("kro_set::~kro_set: the set's settings could not be kept");
    }
    // Withdrawn before the patches are deleted, so that code run by their deletion does not reach
    // a half-destroyed set through global_set.
    if (global_set == this)
        global_set = nullptr;
    try {
        clear();
    } catch (...) {
        log_message("kro_set::~kro_set: the patches could not be deleted");
    }
    for (TiXmlDocument &d : snapshots)
        release(d);
}

void kro_set::record_snapshot()
{
    kro_wptr<kro_widget> owner;
    try {
        owner = kro_wptr<kro_widget>(this);
    } catch (...) {
        // Not registered: the history is kept, the global undo cannot reach it.
    }
    record(owner);
}

// --- the patch list

kro_wptr<kro_patch> kro_set::patch(int index) const
{
    // An index out of range gives an empty handle instead of an error, and the stepping functions
    // count on it: play on an empty list asks for index -1 and stops at the empty handle.
    if (index < 0 || size_t(index) >= patches.size())
        return kro_wptr<kro_patch>();
    return patches[size_t(index)];
}

kro_patch *kro_set::append_new_patch()
{
    // The handles in the list do not own their patches; clear and delete_patch_later delete them
    // explicitly. The index is not set here, so the caller has to renumber once it has appended.
    auto *p = new kro_patch;
    patches.push_back(kro_wptr<kro_patch>(p));
    return p;
}

void kro_set::clear()
{
    while (!patches.empty()) {
        kro_patch *p = patches.back().get_or_null();
        // Taken out of the list before the delete, so that code run by the patch's destructor does
        // not find it there. Nothing is recorded in the history, because restore also comes
        // through here.
        patches.pop_back();
        delete p;
    }
    renumber();
}

void kro_set::renumber()
{
    // Each patch carries a copy of its position, and move_patch reads it back to find where to
    // insert. Any change to the order must therefore be followed by this.
    for (size_t i = 0; i < patches.size(); ++i)
        patches[i]->set_index(int(i));
    if (set_hooks.set_title_modified)
        set_hooks.set_title_modified(false);
}

void kro_set::make_current(const kro_wptr<kro_patch> &p)
{
    // step_position follows only if p is in the list. An empty handle changes current_patch alone
    // and leaves the position where it was.
    for (size_t i = 0; i < patches.size(); ++i)
        if (p && patches[i] == p)
            step_position = int32_t(i);
    current_patch = p;
}

void kro_set::delete_patch_later(const kro_wptr<kro_patch> &p)
{
    kro_patch *object = p.get_or_null();
    if (!object)
        return;
    if (current_patch == p)
        current_patch = kro_wptr<kro_patch>();
    if (!widget_registry || app_shutting_down) {
        delete object;
        return;
    }
    // Queued instead of deleted here, because a patch may ask for its own removal while paint is
    // drawing it, and paint still uses the tile after draw returns.
    const kro_wptr<kro_widget> widget(object);
    widget_registry->remove_overlay(widget);
    widget_registry->queue_deletion(widget);
}

void kro_set::create_patch(int n)
{
    frames_suspended_scope suspended;
    // Without a track the patch would hold no "Track", which the writer needs.
    if (n < 1 || !global_trackmanager)
        return;
    // Owned here until the patch is in the list, so each early return below, such as a cancelled
    // dialog, deletes it again.
    std::unique_ptr<kro_patch> made(new kro_patch);
    const kro_wptr<kro_patch> fresh(made.get());
    // The current patch's settings become the starting values of the new one. Without a current
    // patch, the values remembered from earlier or from the configuration are used.
    if (kro_patch *current = current_patch.get_or_null()) {
        last_name = current->title();
        last_fade_mode = current->fade_in_mode();
        last_fade_in_time = current->fade_in_time();
        last_keep_running = current->keeps_running();
    }
    if (!last_name.empty())
        made->set_title(last_name);
    if (!last_fade_mode.empty()) {
        made->fade_in_mode_choice.set_selection_by_text(last_fade_mode);
        made->fade_in_time_control.set_value(last_fade_in_time);
        made->keep_running_toggle.set_value(last_keep_running ? 1.0f : 0.0f);
    }
    global_trackmanager->snapshot_into_patch(fresh, n);

    bool replaced = false;
    if (current_patch && !patches.empty()) {
        kro_replace_request request;
        request.title = wxGetTranslation("Update Patch Or Create New One");
        request.minimum = 0;
        request.maximum = int(patches.size()) - 1;
        // step_position can be -1 or -33, so it is brought into the list's range: with 5 patches
        // the choice runs from 0 to 4, and -1 offers 0.
        request.number = std::max(0, std::min(request.maximum, int(step_position)));
        if (current_asker().replace_patch(request) != wxID_OK)
            return;
        if (request.replace) {
            const kro_wptr<kro_patch> old = patch(std::max(0, std::min(request.maximum, request.number)));
            made->copy_settings(old);
            made.release();
            // The new patch takes the old one's index and pushes it back by one, after which the
            // old one is erased. Replacing B in A, B, C gives A, F, B, C and then A, F, C.
            move_patch(fresh, old);
            auto found = std::find(patches.begin(), patches.end(), old);
            if (found != patches.end())
                patches.erase(found);
            delete_patch_later(old);
            // Set after delete_patch_later, which empties current_patch when the old patch was the
            // current one.
            current_patch = fresh;
            replaced = true;
        }
    }
    if (!replaced) {
        // With no remembered name the proposal is the list's size, which is the index the new
        // patch will get: "4" when there are four patches.
        const wxString proposal = last_name.empty() ? wxString::Format("%d", int(patches.size())) : last_name;
        wxString answer;
        if (!current_asker().text_entry(wxGetTranslation("New Patch Name"), wxGetTranslation("Enter Patch Name"),
                                        proposal, answer) ||
            answer.empty())
            return;
        // Only a name the user changed is remembered. An accepted number is not, so the next
        // proposal counts on instead of repeating it.
        if (answer != proposal)
            last_name = answer;
        made->set_title(answer);
        // Inserted before the ownership is given up: if push_back throws, made still deletes the
        // patch.
        patches.push_back(fresh);
        made.release();
    }
    renumber();
    record_snapshot();
}

void kro_set::create_patch_from_drop()
{
    bool shift = false, control = false;
    if (set_hooks.modifier_keys)
        set_hooks.modifier_keys(shift, control);
    // The 0 for Control alone ends at create_patch's test for n < 1, so nothing is made. Without
    // the hook both keys count as released, which gives one track.
    const int n = shift ? (control ? 3 : 2) : (control ? 0 : 1);
    create_patch(n);
}

void kro_set::move_patch(const kro_wptr<kro_patch> &p, const kro_wptr<kro_patch> &target)
{
    if (!p || !target)
        return;
    // Read before p is taken out, so the result depends on the direction. In A, B, C, D, moving A
    // onto C inserts at 2 and gives B, C, A, D, behind the target; moving D onto B inserts at 1
    // and gives A, D, B, C, in front of it.
    const int to = target->index();
    const int from = p->index();
    if (from != -33 && from >= 0 && size_t(from) < patches.size())
        patches.erase(patches.begin() + from);
    const size_t at = size_t(std::max(0, std::min(int(patches.size()), to)));
    patches.insert(patches.begin() + long(at), p);
    renumber();
    record_snapshot();
}

void kro_set::remove_patch(const kro_wptr<kro_patch> &p)
{
    auto found = std::find(patches.begin(), patches.end(), p);
    if (p && found != patches.end()) {
        // Only the handle goes now; the object may live until the deletion queue is served. The
        // snapshot below is therefore already without it.
        patches.erase(found);
        delete_patch_later(p);
    }
    renumber();
    record_snapshot();
}

// --- stepping

void kro_set::step_first()
{
    make_current(patch(0));
    // Must follow make_current, which has just set the position to 0. With -1 the next play
    // advances to 0 and loads the first patch instead of the second.
    step_position = -1;
    for (const kro_wptr<kro_patch> &p : patches)
        p->prepare_media();
}

void kro_set::play()
{
    if (step_position == -33)
        step_position = -1;
    // Stops at the end without wrapping: with 3 patches and position 2, min(3, 2) stays 2, so
    // playing again reloads the last patch.
    step_position = std::min(step_position + 1, int32_t(patches.size()) - 1);
    const kro_wptr<kro_patch> p = patch(step_position);
    if (!p)
        return;
    make_current(p);
    if (!global_trackmanager)
        return;
    // A patch that does not keep running moves on to the next track, wrapping at the end: with 4
    // tracks, 3 is followed by 0. Otherwise the active track is loaded over. The count is tested
    // first because a modulo by zero is undefined.
    if (!p->keeps_running() && global_trackmanager->track_count() > 0)
        global_trackmanager->set_active_index((global_trackmanager->active_track_index() + 1) %
                                              int(global_trackmanager->track_count()));
    global_trackmanager->load_patch(current_patch, global_trackmanager->active_track());
}

void kro_set::step_prev()
{
    // The lower limit of 0 also takes care of -1 and -33, so no separate test is needed as in
    // step_next.
    step_position = std::max(step_position - 1, 0);
    if (kro_wptr<kro_patch> p = patch(step_position))
        make_current(p);
}

void kro_set::step_next()
{
    if (step_position == -33)
        step_position = -1;
    step_position = std::min(step_position + 1, int32_t(patches.size()) - 1);
    if (kro_wptr<kro_patch> p = patch(step_position))
        make_current(p);
}

// --- selection by value

void kro_set::set_value(float v)
{
    if (std::isnan(v))
        return;
    // Each call overwrites the request and restarts its time, so a moving fader loads only the
    // patch it rests on for the length of the delay.
    pending_request_time = show_clock_ms.load();
    if (v >= 1.0f) {
        pending_index = clamped_index(v);
        pending_delay = 0;
    } else {
        // Steps of 1/128 count from 1: 0.5 gives 63, 1/128 gives 0, and 0 gives -1, which is
        // raised to 0.
        const double f = 128.0 * double(v) - 1.0;
        pending_index = f > 0 ? clamped_index(f) : 0;
        singleton_ref<kro_config> cfg;
        pending_delay = cfg->get_int("/io/dmx/", "patchloadingdelay", 50);
    }
    // Moves the list towards the requested patch: index 2 of 8 gives 0.25. An index past the end
    // is limited to 1 below.
    const float scroll = patches.empty() ? 0.0f : float(pending_index) / float(patches.size());
    scroll_bar.kro_widget::set_value(std::max(0.0f, std::min(1.0f, scroll)));
    kro_widget::set_value(v);
}

void kro_set::service_pending_selection()
{
    if (pending_request_time == -33)
        return;
    // Widened to 64 bits so that the subtraction cannot overflow. The comparison is strict, so
    // even with a delay of 0 the clock has to move on before the patch is loaded.
    if (int64_t(show_clock_ms.load()) - pending_request_time <= pending_delay)
        return;
    // Used up before the index is checked, so that one out of range is dropped instead of tried
    // again at each paint.
    pending_request_time = -33;
    // A repeat of the index loaded last loads nothing and forgets it, so the request after that
    // loads again: 4, 4, 4 loads, skips, loads.
    if (pending_index == last_selected_index) {
        last_selected_index = -33;
        return;
    }
    if (pending_index < 0 || size_t(pending_index) >= patches.size())
        return;
    if (global_trackmanager)
        global_trackmanager->load_patch(patch(pending_index), global_trackmanager->active_track());
    last_selected_index = pending_index;
}

bool kro_set::receive_osc(const osc::ReceivedMessage &message, const wxString &address_rest)
{
    if (message.ArgumentCount() == 0) {
        set_value(0);
        return true;
    }
    auto arg = message.ArgumentsBegin();
    if (!osc_value_argument(message, address_rest, arg))
        return false;
    double x = 0;
    // The type is tested first because the Unchecked accessors read the argument without checking
    // it.
    if (arg->IsFloat())
        x = arg->AsFloatUnchecked();
    else if (arg->IsInt32())
        x = arg->AsInt32Unchecked();
    else
        return false;
    if (std::isnan(x))
        return true;  // handled: it asks for nothing
    // OSC counts patches from 1: 5 becomes 4 and selects index 4 without a delay. 1 and anything
    // below become 0, which set_value treats as a fraction, so the first patch comes after the
    // configured delay.
    set_value(float(std::max(x - 1.0, 0.0)));
    return true;
}

bool kro_set::on_io_event(int, int keyB, float, int, int)
{
    if (keyB == 1)
        step_first();
    else if (keyB == 2)
        play();
    else if (keyB == 3)
        step_next();
    return true;
}

// --- commands, width and painting

void kro_set::command(float code_value, float, float, float origin)
{
    if (int(origin) != 1)
        return;
    switch (int(code_value)) {
    case 0:
        step_first();
        break;
    case 1:
        play();
        break;
    case 2:
        step_prev();
        break;
    case 3:
        step_next();
        break;
    case 4:
        // The two edges are the limits that set_width allows, so the toggle switches between the
        // widest and the narrowest panel.
        if (panel_toggle.get_value() > 0.5f)
            set_width(bbox.x2 - 2, bbox.y1, bbox.x2);
        else
            set_width(bbox.x2 - 0.4f, bbox.y1, bbox.x2);
        break;
    default:
        break;
    }
}

bool kro_set::is_collapsed()
{
    // The toggle is 0.2 wide, so the set counts as collapsed below a width of 0.6. The narrowest
    // width, 0.4, is collapsed and the widest, 2, is not.
    return panel_toggle.get_width() + 0.4f > bbox.x2 - bbox.x1;
}

void kro_set::set_width(float x1, float, float x2)
{
    // With x2 = 17 the left edge stays between 15 and 16.6, so a request for 10 gives 15. It has
    // to be stored before the relayout hook is called.
    bbox.x1 = std::max(x2 - 2.0f, std::min(x2 - 0.4f, x1));
    if (set_hooks.relayout)
        set_hooks.relayout();
}

void kro_set::on_user_resize(float x1, float y1, float x2, float)
{
    set_width(x1, y1, x2);
    // Dragging the edge can cross the collapse limit, so the toggle is brought into line with the
    // new width.
    panel_toggle.set_value(is_collapsed() ? 0.0f : 1.0f);
}

void kro_set::paint()
{
    gl_matrix_mode_modelview();
    gl_push_matrix();
    int pushed_scissor = 0;
    try {
        // z = 0 lies on the far plane, where the cleared depth hides it.
        gl_translate(0, 0, 0.001);
        gl_set_color(set_background);
        kro_widget::paint();
        {
            gl_capability_guard depth(GL_DEPTH_TEST, false);
            gl_set_color(set_controls);
            draw_bbox_outline();
        }
        gl_translate(0, 0, 0.01);
        gl_push_matrix();
        gl_translate(bbox.x2 - panel_toggle.get_width() - 0.1f, 0.1f, 0);
        panel_toggle.paint_with_frame();
        gl_pop_matrix();

        if (!patches.empty() && !is_collapsed()) {
            const float w = bbox.x2 - bbox.x1, h = bbox.y2 - bbox.y1;
            // All sizes derive from the panel's, so the contents scale with it. At a width of 2, u
            // is 0.25 and the four buttons run from 0.25 to about 1.44.
            const float u = w / 8, m = w / 12, c = (h - 1) / 52;
            const float d = panel_toggle.get_width();
            scroll_bar.set_bbox(0, 0, d, h - 2 * d - 0.2f);
            scroll_bar.set_extent(10, int(patches.size()));
            gl_push_matrix();
            gl_translate(bbox.x2 - d - 0.1f, panel_toggle.get_height() + 0.2f, 0.01);
            gl_set_color(set_controls);
            scroll_bar.paint();
            gl_pop_matrix();

            float total = 0;
            for (const kro_wptr<kro_patch> &p : patches)
                total += p->get_height();
            const double ppu = pixels_per_ui_unit();
            gl_enable_scissor_counted();
            ++pushed_scissor;
            // The box is in pixels, hence the factor ppu. It starts 50 pixels past bbox.y1 and,
            // being 60 shorter than the panel, ends 10 before bbox.y2.
            gl_set_scissor(gl_box{0, float((bbox.y1) * ppu + 50), float(bbox.x2 * ppu),
                                  float((bbox.y2 - bbox.y1) * ppu - 60)});
            gl_push_matrix();
            gl_translate(bbox.x1 + m, bbox.y1 + c + 3 * u, 0.01);
            // Only the part of the tiles that exceeds the panel is scrolled: with a total of 12, a
            // height of 10 and the bar halfway, the shift is 1. If everything fits, the limit of 0
            // keeps the list still.
            gl_translate(0, -double(scroll_bar.loval + (scroll_bar.hival - scroll_bar.loval) * scroll_bar.value) *
                                std::max(total - h, 0.0f),
                         0);
            gl_scale(8 * m, 4 * c, 1);
            const std::vector<kro_wptr<kro_patch>> order = patches;  // a patch may remove itself
            for (const kro_wptr<kro_patch> &p : order) {
                kro_patch &tile = *p;
                tile.draw(current_patch == p);
                gl_translate(0, 1.1 * tile.get_height(), 0.01);
            }
            gl_pop_matrix();
            gl_disable_scissor_counted();
            --pushed_scissor;

            gl_push_matrix();
            gl_translate(bbox.x1 + u, bbox.y1 + u, 0.02);
            for (kro_button *b : step_buttons) {
                b->set_bbox(0, 0, u, u);
                gl_set_color(set_controls);
                b->paint();
                gl_translate(1.25 * u, 0, 0);
            }
            gl_pop_matrix();
            service_pending_selection();
        }
    } catch (...) {
        // The count shows whether the exception came while the scissor was on, so that it is
        // switched off only if it was switched on here.
        if (pushed_scissor)
            gl_disable_scissor_counted();
        gl_pop_matrix();
        throw;
    }
    gl_pop_matrix();
}

// --- history

TiXmlDocument kro_set::capture()
{
    TiXmlDocument document;
    capture_into(document);
    return document;
}

void kro_set::capture_front()
{
    // Built in its place: a document is copied node by node, previews and all.
    snapshots.emplace_front();
    try {
        capture_into(snapshots.front());
    } catch (...) {
        // Removes the slot again, so that the history does not keep a half-written document.
        snapshots.pop_front();
        throw;
    }
}

void kro_set::capture_into(TiXmlDocument &document)
{
    document.InsertEndChild(TiXmlElement(root_name));
    for (const kro_wptr<kro_patch> &p : patches)
        p->write_element(document);
}

void kro_set::restore(TiXmlDocument document)
{
    // Looked up before clear, so a document without the root leaves the list as it is.
    TiXmlElement *root = document.FirstChildElement(root_name);
    if (!root)
        return;
    gl_context_guard gl;
    clear();
    // Takes each child without testing its name, because capture_into writes nothing but patches
    // under the root.
    for (TiXmlElement *e = root->FirstChildElement(); e; e = e->NextSiblingElement())
        append_new_patch()->read_element(*e);
    renumber();
}

// --- files

bool kro_set::save_file(const wxFileName &file)
{
    return write_set_file(file.GetFullPath());
}

bool kro_set::load_file(const wxFileName &file)
{
    return read_set_file(file.GetFullPath());
}

bool kro_set::load_file(const std::string &path)
{
    clear();
    const wxString name = wxString::FromUTF8(path.c_str());
    if (!load_from(name))
        return false;
    if (set_hooks.set_document_name)
        set_hooks.set_document_name(name);
    return true;
}

bool kro_set::write_set_file(const wxString &path)
{
    return write_set(path, true);
}

bool kro_set::write_set(const wxString &path, bool name_document)
{
    try {
        gl_context_guard gl;
        // InsertEndChild stores a copy, so each element has to be filled before it goes into its
        // parent. The patches come last and write into the finished document themselves.
        TiXmlElement environment("Environment");
        TiXmlElement tracks("Tracks");
        if (global_trackmanager)
            for (const kro_wptr<kro_track> &t : global_trackmanager->tracks)
                t->save_xml(&tracks);
        environment.InsertEndChild(tracks);
        TiXmlElement render("Render");
        if (global_render)
            global_render->save_xml(&render);
        environment.InsertEndChild(render);
        TiXmlElement root(root_name);
        root.InsertEndChild(environment);
        TiXmlDocument document;
        document.InsertEndChild(root);

        wxFileName full(path);
        // Has to happen before the folder changes, since a relative path would then be resolved
        // against the new folder.
        full.MakeAbsolute();
        {
            // Clip paths are written relative to the set's folder.
            working_directory_scope in_folder(full.GetPath() + "/");
            for (const kro_wptr<kro_patch> &p : patches)
                p->write_element(document);
        }

        const std::string target = full.GetFullPath().utf8_string();
        const std::string failure = kro_replace_xml_file(target, document);
        if (!failure.empty()) {
            report_error("Cannot save set: " + failure);
            return false;
        }
        // load_dialog passes false for its backup, so that the temporary file does not become the
        // document's name or mark the set as saved.
        if (name_document) {
            if (set_hooks.set_document_name)
                set_hooks.set_document_name(path);
            if (set_hooks.set_title_modified)
                set_hooks.set_title_modified(true);
        }
        return true;
    } catch (...) {
        report_error("Cannot save set");
        return false;
    }
}

bool kro_set::read_set_file(const wxString &path)
{
    gl_context_guard gl;
    if (set_hooks.set_title_modified)
        set_hooks.set_title_modified(true);
    const bool last_set = path == last_set_file;
    const std::string file = path.utf8_string();
    TiXmlDocument document;
    wxString failure;
    const std::string why = kro_read_xml_file(file, document);
    if (!why.empty()) {
        // A missing last set is the normal first start.
        if (last_set && !wxFileName::FileExists(path))
            return true;
        failure = "Cannot load set: " + path + ": " + wxString::FromUTF8(why);
    }
    TiXmlElement *root = failure.empty() ? document.FirstChildElement(root_name) : nullptr;
    if (failure.empty() && !root)
        failure = wxString("Version should be ") + root_name + " element not found" +
                  "\nCannot load set, maybe wrong version?";
    if (!failure.empty()) {
        if (last_set) {
            // Kept aside, so that the shutdown's write does not destroy it.
            const std::string aside = kro_keep_aside(file);
            if (!aside.empty())
                failure += "\nThe last set was kept as " + wxString::FromUTF8(aside.c_str());
        }
        report_error(failure.utf8_string());
        return false;
    }

    {
        std::vector<const TiXmlElement *> elements;
        for (TiXmlElement *e = root->FirstChildElement("KroventisPatch_V2_0"); e;
             e = e->NextSiblingElement("KroventisPatch_V2_0"))
            elements.push_back(e);
        // The elements point into document, which has to outlive the helpers. The block ends here
        // so that they are joined before the environment is read, also when a patch throws.
        preview_prefetch previews(std::move(elements));
        for (size_t i = 0; i < previews.size(); ++i) {
            kro_patch *p = append_new_patch();
            kro_patch::decoded_preview preview = previews.take(i);
            p->read_element(previews.element(i), &preview);
        }
    }

    // Applied with or without patches: a set holds the tracks and the output.
    if (TiXmlElement *environment = root->FirstChildElement("Environment")) {
        TiXmlElement *tracks = environment->FirstChildElement("Tracks");
        TiXmlElement *e = tracks ? tracks->FirstChildElement("Track") : nullptr;
        // Track elements and tracks are paired by position, not by name, and a surplus on either
        // side is ignored: of 6 stored tracks, a manager with 4 takes the first 4.
        if (global_trackmanager)
            for (size_t i = 0; e && i < global_trackmanager->tracks.size(); ++i, e = e->NextSiblingElement()) {
                kro_track *t = global_trackmanager->tracks[i].get_or_null();
                throw_unless(t != nullptr);
                t->load_xml(e, show_clock_ms.load());
            }
        TiXmlElement *render = environment->FirstChildElement("Render");
        if (render && global_render)
            global_render->load_xml(render->FirstChildElement(), show_clock_ms.load());
    }
    renumber();
    record_snapshot();
    if (global_render)
        global_render->rebuild_mix_program();
    return true;
}

bool kro_set::import_dialog()
{
    // The same dialog as in load_dialog, but without a clear before it; as reading appends, the
    // patches already there stay.
    return kro_filesaveable::load_dialog(false);
}

bool kro_set::load_dialog()
{
    kro_private_folder backup_folder("kroset");
    if (!backup_folder.ok()) {
        report_error("Cannot load set: no folder for the backup of the current set");
        return false;
    }
    const wxString backup = wxString::FromUTF8((backup_folder.path + "/kroset.krs").c_str());
    if (!write_set(backup, false))
        return false;  // nothing cleared: the set stays as it is
    clear();
    if (kro_filesaveable::load_dialog(false))
        return true;
    // A failed load may already have appended some patches, and reading the backup appends as
    // well, so the list is emptied again first.
    clear();
    if (!read_set_file(backup))
        report_error("Cannot restore the set that was there before Load Set");
    // False even when the backup came back, because the chosen file was not loaded.
    return false;
}

void kro_set::save_last_set()
{
    singleton_ref<kro_config> cfg;
    if (cfg->get_int(defaultset_section, "type", 1) == 1)
        write_set_file(last_set_file);
}

void kro_set::load_startup_set()
{
    singleton_ref<kro_config> cfg;
    // The default has to match the one in save_last_set; otherwise, with nothing configured, the
    // set kept there would not be read at the next start.
    const int type = cfg->get_int(defaultset_section, "type", 1);
    if (type == 1) {
        read_set_file(last_set_file);
    } else if (type == 2) {
        const std::string path = cfg->get_string(defaultset_section, "defaultsetpath", "");
        if (!path.empty())
            read_set_file(wxString::FromUTF8(path.c_str()));
    }
}
