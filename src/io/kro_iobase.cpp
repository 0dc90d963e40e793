/*
 * Carries control events from input devices to the show. Any thread may post events for a pair of
 * keys; they gather under events_lock until dispatch, run once per tick, takes them out and
 * delivers them in key order to listeners, learn fields, mapped widgets, scripts and facets. The
 * mapping lines come from XML in the configuration and are indexed twice: by key pair for incoming
 * events and by receiver path for feedback. Loading a map bumps load_generation, which tells a
 * delivery in progress that its lines are gone. Scripts released during a delivery stay in
 * retired_scripts until the outermost delivery has ended.
 */
#include "io/kro_iobase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <wx/anybutton.h>
#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "clips/kro_clip.h"
#include "core/kro_boundary.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_xmlreader.h"
#include "io/kro_iodmx.h"
#include "io/kro_iomapline.h"
#include "io/kro_iomidi.h"
#include "io/kro_jsconsole.h"
#include "io/kro_mapfacet.h"
#include "media/kro_cached_media.h"
#include "osc/kro_osc.h"
#include "platform/kro_clock.h"
#include "show/kro_iolistener.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetresolver.h"

namespace {

// A handler that posts to its own device on every event would otherwise
// keep one dispatch going for ever; what is left waits for the next frame.
constexpr int max_dispatch_passes = 64;

// The list is built at the first call, so it is there for the first device whatever order globals
// are constructed in.
std::vector<kro_iobase *> &devices()
{
    static std::vector<kro_iobase *> list;
    return list;
}

// Compares addresses and never follows the pointer, so it may be asked about a device that has
// already been destroyed.
bool exists(const kro_iobase *device)
{
    const auto &list = devices();
    return std::find(list.begin(), list.end(), device) != list.end();
}

std::string trim(const std::string &text)
{
    const char *blank = " \t\r\n";
    const size_t first = text.find_first_not_of(blank);
    // Without this return a blank text would go on to substr with npos as its start, which throws.
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}

// Goes through wxString so that letters outside ASCII are lowered too, which a byte by byte loop
// over UTF-8 could not do.
std::string lower(const std::string &text)
{
    return std::string(wxString::FromUTF8(text.c_str()).Lower().utf8_str());
}

bool same_ignoring_case(const std::string &a, const std::string &b)
{
    return wxString::FromUTF8(a.c_str()).IsSameAs(wxString::FromUTF8(b.c_str()), false);
}

// Reports what a step of an event's delivery threw and goes on.
template <class Work>
void guarded(const kro_iobase &device, Work &&work)
{
    // The text can be null, for something thrown that carries no message, so it is replaced before
    // it is joined to a string.
    kro_guarded(work, [&device](const char *text) {
        report_error("device " + device.name + ": " + (text ? text : "unknown exception"));
    });
}

// Whole numbers with an optional sign, nothing else.
bool read_whole_int(const std::string &text, int &out)
{
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over by
    // hand. It does not skip blanks either.
    const char *begin = text.data(), *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    int v = 0;
    const auto result = std::from_chars(begin, end, v);
    // Empty text, overflow and trailing characters all fail here, before out is written: "12a"
    // stops at the "a", so ptr is not end and the caller keeps its old value.
    if (begin == end || result.ec != std::errc() || result.ptr != end)
        return false;
    out = v;
    return true;
}

// A finite decimal number that is the whole token.
bool read_value(const std::string &text, float &out)
{
    const char *begin = text.data(), *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double v = 0;
    const auto result = std::from_chars(begin, end, v);
    // std::from_chars also accepts "inf" and "nan", hence the isfinite test. The limit lies just
    // below the largest float, so the cast that follows cannot overflow.
    if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(v) ||
        std::fabs(v) > 3.4e38)
        return false;
    out = float(v);
    return true;
}

// Splits at runs of blanks; a token that begins with a quote runs to the
// closing quote and may hold blanks.
std::vector<std::string> command_tokens(const std::string &text)
{
    // For example, the text x "a b" 0.5 gives the three tokens x, a b and 0.5; the quotes
    // themselves are dropped. An empty pair of quotes gives an empty token.
    std::vector<std::string> tokens;
    const char *blank = " \t\r\n";
    size_t i = 0;
    while ((i = text.find_first_not_of(blank, i)) != std::string::npos) {
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close != std::string::npos) {
                tokens.push_back(text.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        // A quote that is never closed also ends up here: the token then stops at the next blank
        // and keeps its quote character.
        const size_t end = text.find_first_of(blank, i);
        tokens.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        // At the last token end is npos; searching from npos finds nothing, which ends the loop.
        i = end;
    }
    return tokens;
}

}  // namespace

kro_iobase::kro_iobase(const std::string &name, int device_id)
    : kro_filesaveable(wxString::FromUTF8(("settings_" + name + "mappings").c_str()),
                       wxString::FromUTF8(("*." + name + "mappings").c_str()),
                       wxGetTranslation("Please Select a Filename"), false),
      name(name), device_id(device_id)
{
    // The engine must be held before the map is loaded, because load_map creates the scripts of
    // the lines.
    kro_jsengine::acquire();
    {
        // The stored lines at start-up: a broken script is a record naming
        // its line, not a box at every start.
        kro_log_only_scope unattended;
        load_map(stored_map());
    }
    // Registered last, so neither the tick nor simulate_event can find a device whose map is still
    // being loaded.
    devices().push_back(this);
}

// The device leaves the list first, so that nothing finds it half destroyed. The engine is
// released last: the scripts of the lines and the retired ones must be gone before it.
kro_iobase::~kro_iobase()
{
    auto &list = devices();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    clear_lines();
    retired_scripts.clear();
    kro_jsengine::release();
}

// This is the live list, not a copy: it changes under a caller that creates or destroys devices
// while walking it.
const std::vector<kro_iobase *> &io_device_list()
{
    return devices();
}

void io_tick_all_devices()
{
    // A copy: a device may go away while another one dispatches.
    const std::vector<kro_iobase *> list = devices();
    // A device destroyed earlier in this tick is still in the copy but fails the exists test and
    // is skipped. One created during the tick is first served by the next.
    for (kro_iobase *device : list)
        if (exists(device))
            device->dispatch();
}

// --- events

void kro_pendingevents::rebuild_index(size_t slot_count)
{
    // A slot holds a position in the list plus one, so that 0 can mean a free slot: the first
    // entry is stored as 1. The slots must be emptied before the entries are placed again, as
    // their old positions no longer hold.
    slots.assign(slot_count, 0);
    for (size_t i = 0; i < list.size(); ++i)
        slots[slot_of(list[i].keyA, list[i].keyB)] = uint32_t(i + 1);
}

// Makes the delivery order depend on the keys and not on arrival: 1/7 comes before 1/9, and both
// before 2/3. Sorting moves the entries, so the index has to be rebuilt afterwards.
void kro_pendingevents::sort_by_key()
{
    // Each pair is in the list once, so the order is total.
    std::sort(list.begin(), list.end(), [](const t_keyed_event &a, const t_keyed_event &b) {
        return a.keyA != b.keyA ? a.keyA < b.keyA : a.keyB < b.keyB;
    });
    rebuild_index(slots.size());
}

// Both vectors keep their memory, and slots keeps its size, so a cleared table can be filled again
// without allocating. An empty list means the slots are already zero, which spares an idle frame
// the fill.
void kro_pendingevents::clear()
{
    if (list.empty())
        return;
    list.clear();
    std::fill(slots.begin(), slots.end(), 0);
}

// The index describes positions in its own list, so the two must change hands together.
void kro_pendingevents::swap(kro_pendingevents &other) noexcept
{
    list.swap(other.list);
    slots.swap(other.slots);
}

void kro_iobase::forward_events(const t_keyed_event *events, size_t count)
{
    // The input threads never wait for the forwarding. The texts are made
    // only when there is an OSC object to forward them.
    for (size_t i = 0; i < count && global_osc; ++i)
        kro_osc::distribute_io_event(device_name(), event_to_text(events[i].keyA, events[i].keyB),
                                     events[i].event.value, events[i].event.type);
}

void kro_iobase::post_event(int keyA, int keyB, float value, int type, int source)
{
    const t_keyed_event posted{keyA, keyB, t_event{value, type, source}};
    post_events(&posted, 1);
}

// The whole batch is stored under one lock, so a dispatch takes either all of it or none.
// Forwarding starts once the lock is released and passes on the events as they were posted.
void kro_iobase::post_events(const t_keyed_event *events, size_t count)
{
    {
        kro_criticalregion_guard guard(events_lock);
        for (size_t i = 0; i < count; ++i)
            store_pending(events[i].keyA, events[i].keyB, events[i].event);
    }
    forward_events(events, count);
}

// Works in passes: take what is pending, sort it, deliver it, and look whether a delivery posted
// more. Script handlers run once after the last pass, so an on_trigger from this frame gets its
// first on_repeat in the same call.
void kro_iobase::dispatch()
{
    // While this count is above zero, release_script parks scripts instead of destroying them,
    // even between two events.
    ++delivering;
    // Input threads never wait for a frame: the pending events are taken
    // under the lock and delivered outside it. Events the GUI thread posts
    // while they are delivered are taken in the same pass.
    for (int pass = 0; pass < max_dispatch_passes; ++pass) {
        // The spare's memory is reused; a dispatch nested in a delivery
        // finds it taken and starts empty.
        kro_pendingevents taken;
        taken.swap(spare_events);
        {
            kro_criticalregion_guard guard(events_lock);
            taken.swap(pending_events);
            dispatch_thread = std::this_thread::get_id();
            // Reset in the same locked step that empties pending_events, so a flag found set at
            // the end of the pass stems from a post made after this take.
            posted_by_dispatcher = false;
        }
        // Sorting happens after the lock is released; by now the table belongs to this call alone.
        taken.sort_by_key();
        for (const t_keyed_event &e : taken.entries())
            handle_event(e.keyA, e.keyB, e.event.value, e.event.type, e.event.source);
        // Emptied before it goes back, because the next pass or a nested dispatch takes the spare
        // as it is and adds the pending events by a plain swap.
        taken.clear();
        spare_events.swap(taken);
        kro_criticalregion_guard guard(events_lock);
        // Events that only came from other threads do not start another pass; they wait for the
        // next frame. This lock ends with the loop body, before the next pass takes it again.
        if (!posted_by_dispatcher || pending_events.empty())
            break;
    }
    {
        kro_criticalregion_guard guard(events_lock);
        // A default id matches no running thread, so from here on no post counts as coming from
        // the dispatcher.
        dispatch_thread = std::thread::id();
    }
    run_script_handlers();
    // The count must drop before drop_retired_scripts looks at it, or the outermost delivery would
    // never free anything.
    --delivering;
    drop_retired_scripts();
}

// Clearing the flags keeps run_script_handlers from calling on_repeat or on_always of this script
// again. The callable stays in the table; loading the map replaces it.
void kro_iobase::escaped(jscallable &callable, const char *handler)
{
    callable.repeat_active = callable.has_on_repeat = callable.has_on_always = false;
    report_script_stop(callable.context, handler);
}

// Searches the whole map for the line that owns the script, which is acceptable because it runs
// only for reports. Line numbers count from 1 within one key pair. A script whose line has been
// released is found nowhere, and the device name alone is returned.
std::string kro_iobase::script_place(const kro_jsscript *script)
{
    for (const auto &by_a : lines_by_key)
        for (const auto &by_b : by_a.second)
            for (size_t i = 0; i < by_b.second.lines.size(); ++i)
                if (by_b.second.lines[i].context.get() == script)
                    return device_name() + " " + event_to_text(by_a.first, by_b.first) + ", line " +
                           std::to_string(i + 1);
    return device_name();
}

void kro_iobase::report_script_stop(kro_jsscript *script, const char *handler)
{
    const std::string text = "Script of " + script_place(script) + " stopped in " + handler + " (" +
                             kro_jsengine::escape_reason() + "): it stays off until the mapping is loaded again";
    // A device's event, not the operator's own action: a record, no box.
    log_error(text);
    jsconsole_append(text + "\n");
}

// Reports an on_always that uses more than a quarter of the frame period. At 50 frames per second
// the period is 20 ms, so 5 ms still passes. Only slow frames in a row count: one quick frame sets
// the counter back to zero.
void kro_iobase::watch_always_time(kro_jsscript *script, jscallable &callable, int64_t cpu_ns)
{
    const int64_t period_ns = 1000000000LL / read_clamped_framerate();
    const int64_t quarter_period_ns = period_ns / 4;
    if (cpu_ns <= quarter_period_ns) {
        callable.slow_always_frames = 0;
        return;
    }
    // The order of the tests matters: once reported, the counter no longer moves and the same
    // callable is not logged a second time.
    if (callable.slow_always_reported || ++callable.slow_always_frames < slow_always_frames_to_report)
        return;
    callable.slow_always_reported = true;
    char text[96];
    std::snprintf(text, sizeof text, "%.1f ms of the %.1f ms frame, for %d frames in a row", double(cpu_ns) / 1e6,
                  double(period_ns) / 1e6, slow_always_frames_to_report);
    log_error("Slow script: on_always of " + script_place(script) + " takes " + text);
}

void kro_iobase::run_script_handlers()
{
    // By key, found again before each call: a handler may reload the map.
    std::vector<kro_jsscript *> order;
    order.reserve(scripts.size());
    for (const auto &entry : scripts)
        order.push_back(entry.first);
    for (kro_jsscript *script : order) {
        auto it = scripts.find(script);
        if (it == scripts.end())
            continue;
        if (it->second.repeat_active && it->second.has_on_repeat) {
            const js_result r = script->call("on_repeat", nullptr, 0);
            // The call may have reloaded the map and erased this entry, so the old iterator cannot
            // be used. The script's address cannot have passed to a new script meanwhile, since a
            // released one is parked while delivering is above zero.
            it = scripts.find(script);
            if (it == scripts.end())
                continue;
            if (r.status == js_run::escaped) {
                escaped(it->second, "on_repeat");
                continue;
            }
            // Judged by value: positive numbers and fractions go on.
            const bool again = r.status == js_run::ok && r.number &&
                               (*r.number > 0 || *r.number != std::floor(*r.number));
            // A result of 1 or -0.5 keeps on_repeat running in the next frame; 0, -2, no number or
            // a failed call stops it until on_trigger arms it again. NaN goes on, as it differs
            // from its own floor.
            it->second.repeat_active = again;
        }
        // Unlike on_repeat, this runs at each dispatch and needs no trigger before it.
        if (it->second.has_on_always) {
            // Processor time of this thread, not time on the clock: a script is not blamed for
            // moments when the thread was waiting or not scheduled.
            const int64_t started_ns = kro_thread_cpu_ns();
            const js_result r = script->call("on_always", nullptr, 0);
            const int64_t used_ns = kro_thread_cpu_ns() - started_ns;
            it = scripts.find(script);
            if (it == scripts.end())
                continue;
            if (r.status == js_run::escaped) {
                escaped(it->second, "on_always");
                continue;
            }
            watch_always_time(script, it->second, used_ns);
        }
        kro_jsengine::maybe_gc();
    }
}

// Delivers one event, in a fixed order: listeners, learn fields, mapping lines with their scripts,
// facets. Each of them may call back into the device, so sets are copied before they are walked
// and the lines are checked against load_generation.
void kro_iobase::handle_event(int keyA, int keyB, float value, int type, int source)
{
    ++delivering;
    // A listener may remove itself or another one while it is told. The copy keeps the loop valid,
    // and the count test skips those that have left since.
    const std::vector<kro_iolistener *> to_tell(listeners.begin(), listeners.end());
    for (kro_iolistener *listener : to_tell)
        if (listeners.count(listener))
            guarded(*this, [&] { listener->on_io_event(keyA, keyB, value, type, source); });

    if (!learn_requests.empty()) {
        const wxString text = wxString::FromUTF8(event_to_text(keyA, keyB).c_str());
        // One event answers all waiting requests. The list is taken out first, so a request made
        // while the fields are being filled waits for the next event.
        const std::vector<int> ids = std::move(learn_requests);
        learn_requests.clear();
        for (int id : ids) {
            // Requests hold window ids, not pointers: when the window has been closed, the lookup
            // gives null, both casts fail and the id is dropped.
            wxWindow *window = wxWindow::FindWindowById(id);
            if (auto *field = dynamic_cast<wxTextCtrl *>(window)) {
                field->Enable();
                field->SetValue(text);
            } else if (auto *button = dynamic_cast<wxAnyButton *>(window)) {
                button->Enable();
                button->SetLabel(text);
            }
        }
    }

    // Entries are never erased, so the reference outlives a reload; the
    // lines do not, hence the generation check after every call out.
    event_trait &entry = lines_by_key[keyA][keyB];
    // Stored before any line runs, so a script or formula asking for last_value during this
    // delivery gets the new value. The lookup above creates the entry for an unmapped pair too, so
    // its value is remembered as well.
    entry.last_value = value;
    const unsigned generation = load_generation;
    for (size_t i = 0; i < entry.lines.size() && generation == load_generation; ++i) {
        // When the receiver is not found or its update throws, the script's on_trigger still runs
        // and gets io_no_key as its argument.
        double x = io_no_key;
        guarded(*this, [&] {
            const eventmap &line = entry.lines[i];
            singleton_ref<kro_widgetresolver> resolver;
            const kro_wptr<kro_widget> found = resolver->resolve_path(wxString::FromUTF8(line.receiver.c_str()));
            if (!found)
                return;
            kro_widget *widget = found.get();
            const double current = widget->get_value();
            // Only a decrement turns the sign: a delta of 0.1 steps by -0.1. For a plain value
            // event the delta goes on unchanged.
            const double step = type == io_event_decrement ? -line.delta : line.delta;
            if (line.type == 1)
                widget->set_value(value);
            else
                widget_fader_start(widget->get_fader(), show_clock_ms.load(), current, value, line.time, step,
                                   line.type);
            // Read back from the widget, so on_trigger sees what the widget made of the event and
            // not the raw event value.
            x = widget->get_value();
        });
        // Setting the widget may have led to a reload. The vector has then been emptied and
        // perhaps filled with other lines, so index i no longer stands for this line.
        if (generation != load_generation)
            break;
        eventmap &line = entry.lines[i];
        if (!line.context || !line.has_on_trigger)
            continue;
        kro_jsscript *script = line.context.get();
        const js_result r = script->call("on_trigger", &x, 1);
        if (generation != load_generation)
            break;
        if (r.status == js_run::escaped) {
            // Only on_trigger is switched off; the line goes on driving its widget at later
            // events.
            line.has_on_trigger = false;
            report_script_stop(script, "on_trigger");
            continue;
        }
        // Looked up and not assumed, as the script's table entry may be gone. Arming happens here
        // whatever on_trigger returned, and run_script_handlers picks it up at the end of the
        // dispatch.
        auto it = scripts.find(script);
        if (it != scripts.end())
            it->second.repeat_active = true;
        kro_jsengine::maybe_gc();
    }

    // Reached even when a reload cut the lines short: facets belong to the entry, which survives
    // it.
    const std::vector<kro_mapfacet *> facets(entry.facets.begin(), entry.facets.end());
    for (kro_mapfacet *facet : facets)
        if (entry.facets.count(facet))
            facet->notify_event(value);
    --delivering;
    drop_retired_scripts();
}

// Called at the end of each delivery but acts only in the outermost one. Within dispatch the count
// is still at least 1 when handle_event returns, so a script is never destroyed beneath its own
// call.
void kro_iobase::drop_retired_scripts()
{
    if (delivering == 0)
        retired_scripts.clear();
}

// --- questions about key pairs

bool kro_iobase::has_key(int keyA, int keyB) const
{
    // True for any pair that has an entry, also one made by a facet or by an event without a
    // mapping. has_lines is the stricter question.
    const auto a = lines_by_key.find(keyA);
    return a != lines_by_key.end() && a->second.count(keyB);
}

bool kro_iobase::has_lines(int keyA, int keyB) const
{
    const auto a = lines_by_key.find(keyA);
    if (a == lines_by_key.end())
        return false;
    const auto b = a->second.find(keyB);
    return b != a->second.end() && !b->second.lines.empty();
}

// Gives io_no_key for a pair without an entry. The lookup uses find so that asking does not create
// one.
float kro_iobase::last_value(int keyA, int keyB) const
{
    const auto a = lines_by_key.find(keyA);
    if (a == lines_by_key.end())
        return io_no_key;
    const auto b = a->second.find(keyB);
    return b == a->second.end() ? float(io_no_key) : b->second.last_value;
}

// Creates the entry if the pair has none, so a facet can wait on a pair that is not mapped. The
// entry stays after remove_facet.
void kro_iobase::add_facet(kro_mapfacet *facet, int keyA, int keyB)
{
    lines_by_key[keyA][keyB].facets.insert(facet);
}

void kro_iobase::remove_facet(kro_mapfacet *facet, int keyA, int keyB)
{
    const auto a = lines_by_key.find(keyA);
    if (a == lines_by_key.end())
        return;
    const auto b = a->second.find(keyB);
    if (b != a->second.end())
        b->second.facets.erase(facet);
}

std::vector<t_texturehandle> kro_iobase::preview_textures(int keyA, int keyB)
{
    const auto a = lines_by_key.find(keyA);
    if (a == lines_by_key.end())
        return {};
    const auto b = a->second.find(keyB);
    if (b == a->second.end())
        return {};
    // Preload clips show their pictures, a set the patch the line names.
    std::vector<t_texturehandle> &previews = b->second.previews;
    // The vector in the entry is refilled at each call to reuse its memory; the caller gets a
    // copy.
    previews.clear();
    singleton_ref<kro_widgetresolver> resolver;
    for (const eventmap &line : b->second.lines) {
        const kro_wptr<kro_widget> found = resolver->resolve_path(wxString::FromUTF8(line.receiver.c_str()));
        kro_widget *widget = found.get_or_null();
        if (!widget)
            continue;
        if (line.receiver.find("preload") != std::string::npos)
            if (auto *clip = dynamic_cast<kro_clip *>(widget->get_parent().get_or_null())) {
                t_texturehandle picture;
                picture.texture = clip->preview_texture();
                if (kro_cached_media *medium = clip->get_media())
                    if (medium->texture_width > 0 && medium->texture_height > 0) {
                        // The share of the texture that the picture fills: a medium 1920 wide in a
                        // texture 2048 wide gives 0.9375. The size test above keeps the division
                        // from a zero divisor.
                        picture.x_extent = double(medium->get_width()) / medium->texture_width;
                        picture.y_extent = double(medium->get_height()) / medium->texture_height;
                    }
                previews.push_back(picture);
            }
        // For a set, the line's delta serves as the patch index, cut to a whole number: 2.7 asks
        // for patch 2. A null patch adds no picture.
        if (line.receiver.find("set") != std::string::npos)
            if (auto *set = dynamic_cast<kro_set *>(widget))
                if (kro_patch *patch = set->patch(int(line.delta)).get_or_null()) {
                    t_texturehandle picture;
                    picture.texture = patch->preview();
                    previews.push_back(picture);
                }
    }
    return previews;
}

// load_map stores its paths in lower case and this compares them as they are, so only a path given
// in lower case can match. If several lines name one receiver, the line loaded last supplies the
// keys. On false the keys are left alone.
bool kro_iobase::lookup_receiver(const std::string &path, int &keyA, int &keyB) const
{
    const auto it = lines_by_receiver.find(path);
    if (it == lines_by_receiver.end())
        return false;
    keyA = it->second.first;
    keyB = it->second.second;
    return true;
}

void kro_iobase::send_feedback(const std::string &path, float value)
{
    int keyA = io_no_key, keyB = io_no_key;
    // A path that no line names has no control to answer to, so nothing is sent.
    if (lookup_receiver(path, keyA, keyB))
        send(keyA, keyB, value);
}

namespace {

// A script's number as an int without overflow (NaN gives 0); the device
// clamps it to its own range.
int script_int(double v) { return v == v ? int(std::clamp(v, -1e6, 1e6)) : 0; }

}  // namespace

bool io_send_midi(double channel, double number, double, double value)
{
    // Returns false when there is no MIDI object, so a script can call it without checking first.
    return global_iomidi && global_iomidi->send(script_int(channel), script_int(number), float(value));
}

bool io_send_dmx(double channel, double value)
{
    // DMX output uses 0 as its first key; the channel is the second.
    return global_iodmx && global_iodmx->send(0, script_int(channel), float(value));
}

double io_formula_value(kro_iobase *device, double a, double b)
{
    if (!device || !device->has_key(int(a), int(b)))
        return 0;
    const float v = device->last_value(int(a), int(b));
    // Compared as float because last_value returns the marker in that type. A formula thus
    // calculates with 0 instead of the marker.
    return v == float(io_no_key) ? 0.0 : double(v);
}

// --- the map and its storage

std::string kro_iobase::config_section()
{
    // For a device named x whose currentconfig is 2, the section is /x/config2/. The number is
    // read at each call, so a changed setting takes effect at the next load or store.
    singleton_ref<kro_config> cfg;
    const int n = cfg->get_int("/" + name + "/", "currentconfig", 0);
    return "/" + name + "/config" + std::to_string(n) + "/";
}

// Returns a copy, so callers can build a new map from it and then overwrite the section it came
// from.
TiXmlElement kro_iobase::stored_map()
{
    const std::string section = config_section();
    singleton_ref<kro_config> cfg;
    return cfg->get_section_copy(section);
}

void kro_iobase::store_map(const TiXmlElement &element)
{
    const std::string section = config_section();
    singleton_ref<kro_config> cfg;
    cfg->replace_section_children(section, element);
}

void kro_iobase::load_map(const TiXmlElement &element)
{
    clear_lines();
    // Raised on each load, even of an empty map: it is how handle_event notices, after calling
    // out, that the lines it was walking are gone.
    ++load_generation;
    lines_by_receiver.clear();
    const TiXmlElement *first = element.FirstChildElement("iomapline");
    for (const TiXmlElement *node = first; node; node = node->NextSiblingElement()) {
        std::string packed;
        eventmap line = read_iomapline(*node, packed);
        if (!packed.empty()) {
            std::string problem;
            // A script that cannot be unpacked costs only itself: the problem is reported and the
            // line is still added to the map.
            line.script = unpack_script(packed, &problem);
            if (!problem.empty())
                report_error("device " + name + ", line " + std::to_string(line.keyA) + "/" +
                             std::to_string(line.keyB) + ": " + problem + "; the line runs without its script");
            create_script(line);
        }
        event_trait &entry = lines_by_key[line.keyA][line.keyB];
        entry.keyA = line.keyA;
        entry.keyB = line.keyB;
        // Overwrites an earlier line with the same receiver, so feedback goes to the pair of the
        // last one.
        lines_by_receiver[lower(line.receiver)] = {line.keyA, line.keyB};
        // Moved only after its keys and receiver have been used. The move hands over the script
        // but does not change its address, so its key in the scripts table stays valid.
        entry.lines.push_back(std::move(line));
    }
}

// Replaces both the live and the stored map with the given one, less its duplicates; lines of the
// old map are not kept. Two lines are duplicates when both keys and the receiver agree exactly,
// delta, time and script not being compared.
void kro_iobase::merge_map(const TiXmlElement &element)
{
    learn_requests.clear();
    struct key {
        int a, b;
        std::string receiver;
    };
    std::vector<const TiXmlElement *> nodes;
    std::vector<key> keys;
    for (const TiXmlElement *node = element.FirstChildElement("iomapline"); node; node = node->NextSiblingElement()) {
        std::string packed;
        const eventmap line = read_iomapline(*node, packed);
        nodes.push_back(node);
        keys.push_back({line.keyA, line.keyB, line.receiver});
    }
    TiXmlElement container("unused_vehicle");
    for (size_t i = 0; i < nodes.size(); ++i) {
        bool later = false;
        // The last of several duplicates wins and the order is otherwise kept: from lines A, B and
        // a second A, the result is B and the second A.
        for (size_t j = i + 1; j < nodes.size() && !later; ++j)
            later = keys[j].a == keys[i].a && keys[j].b == keys[i].b && keys[j].receiver == keys[i].receiver;
        if (!later)
            container.InsertEndChild(*nodes[i]);
    }
    load_map(container);
    store_map(container);
}

// Filters the stored lines and loads what is left, so the lines of other pairs are built anew too
// and their scripts start afresh. Ends by writing the shortened map back to the store.
void kro_iobase::remove_key(int keyA, int keyB)
{
    const auto a = lines_by_key.find(keyA);
    if (a != lines_by_key.end()) {
        const auto b = a->second.find(keyB);
        if (b != a->second.end()) {
            for (eventmap &line : b->second.lines)
                release_script(line);
            b->second.lines.clear();
        }
    }
    const TiXmlElement stored = stored_map();
    TiXmlElement container("unused_vehicle");
    for (const TiXmlElement *node = stored.FirstChildElement("iomapline"); node; node = node->NextSiblingElement()) {
        std::string packed;
        const eventmap line = read_iomapline(*node, packed);
        if (line.keyA != keyA || line.keyB != keyB)
            container.InsertEndChild(*node);
    }
    load_map(container);
    store_map(container);
}

// Empties the entries but does not erase them: their facets and last values must outlast a reload,
// and handle_event may be holding a reference to one.
void kro_iobase::clear_lines()
{
    for (auto &[keyA, inner] : lines_by_key)
        for (auto &[keyB, entry] : inner) {
            for (auto line = entry.lines.rbegin(); line != entry.lines.rend(); ++line)
                release_script(*line);
            entry.lines.clear();
            entry.previews.clear();
        }
}

void kro_iobase::create_script(eventmap &line)
{
    release_script(line);
    // Without an engine the line still drives its widget, only without handlers.
    if (line.script.empty() || !kro_jsengine::available())
        return;
    js_run status = js_run::failed;
    // Also called while the base is being built: no virtual call here.
    const std::string pair = io_key_pair_text(line.keyA, line.keyB);
    line.context = kro_jsscript::create(line.script, "(JS for " + name + " " + pair + ")", status);
    if (!line.context)
        return;
    if (status == js_run::escaped) {
        const std::string text = "Script of " + name + " " + pair + " stopped while loading (" +
                                 kro_jsengine::escape_reason() + "): it stays off until the mapping is loaded again";
        log_error(text);
        jsconsole_append(text + "\n");
    }
    // A script that failed or was stopped while loading stays attached to the line but does not
    // enter the scripts table, and its handler flags are not set, so nothing calls it.
    if (status != js_run::ok)
        return;
    line.has_on_trigger = line.context->has_property("on_trigger");
    line.has_on_repeat = line.context->has_property("on_repeat");
    line.has_on_always = line.context->has_property("on_always");
    // repeat_active starts as false: on_repeat waits for the first on_trigger, while on_always
    // runs from the next call of run_script_handlers.
    scripts[line.context.get()] =
        jscallable{line.context.get(), false, line.has_on_trigger, line.has_on_repeat, line.has_on_always};
}

void kro_iobase::release_script(eventmap &line)
{
    if (!line.context)
        return;
    // Removed from the table first, while the address can still be read from the line; a handler
    // loop under way then fails to find the script and skips it.
    scripts.erase(line.context.get());
    // A handler of this script may be the caller: it goes once the
    // outermost delivery is done.
    if (delivering > 0)
        retired_scripts.push_back(std::move(line.context));
    // Destroys the script at once when no delivery is running; otherwise the context was moved to
    // retired_scripts just before.
    line.context.reset();
    line.has_on_trigger = line.has_on_repeat = line.has_on_always = false;
    line.script.clear();
}

// Mapping file:
//   <?xml version="1.0" encoding="UTF-8" standalone="no" ?>
//   <config0>
//       <iomapline keyA="1" keyB="7" receiver="/kro/beatslider" delta="0" time="0" type="1" />
//   </config0>
// The root is the stored section's element; on loading any root name does.
bool kro_iobase::save_file(const wxFileName &file)
{
    // Writes the stored section, not the lines in memory. The XML is completed in memory before
    // the file is touched.
    const std::string path(file.GetFullPath().utf8_str());
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "no"));
    document.InsertEndChild(stored_map());
    TiXmlPrinter printer;
    document.Accept(&printer);
    const std::string problem = kro_replace_file(path, printer.Str());
    if (!problem.empty()) {
        report_error("Mapping file " + path + " not saved: " + problem);
        return false;
    }
    return true;
}

bool kro_iobase::load_file(const wxFileName &file)
{
    const std::string path(file.GetFullPath().utf8_str());
    TiXmlDocument document;
    const std::string why = kro_read_xml_file(path, document);
    if (!why.empty()) {
        report_error("Mapping file " + path + " cannot be read: " + why);
        return false;
    }
    const TiXmlElement *root = document.RootElement();
    if (!root) {
        report_error("Mapping file " + path + " has no root element");
        return false;
    }
    // The children of the root go into the current section, whatever the root is called. merge_map
    // then removes duplicates, loads the result and stores it again. A file that cannot be read
    // returns earlier and leaves the present map untouched.
    store_map(*root);
    merge_map(stored_map());
    return true;
}

// --- event commands

std::string io_event_command(const std::string &device, const std::string &event, float value, int type)
{
    // Builds the text that simulate_event reads. Device x, event a b, value 0.5 and a plain value
    // event give: x "a b" 0.500000 fix. The quotes are needed only when the event name holds a
    // blank, which would otherwise split it into two tokens.
    const char *mode = type == io_event_increment   ? "increment"
                       : type == io_event_decrement ? "decrement"
                       : type == io_event_value     ? "fix"
                                                    : "none";
    const bool quote = event.find_first_of(" \t\r\n") != std::string::npos;
    // The largest float takes 39 digits before the point; with sign, point, six decimals and the
    // closing zero that is 48 characters, so the buffer suffices.
    char number[64];
    std::snprintf(number, sizeof number, "%f", double(value));
    return device + " " + (quote ? "\"" + event + "\"" : event) + " " + number + " " + mode;
}

// Device and event are required, value and mode optional: without them a plain event of value 0 is
// posted. Each error is reported and posts nothing.
void kro_iobase::simulate_event(const std::string &text)
{
    const std::vector<std::string> tokens = command_tokens(text);
    if (tokens.size() < 2) {
        report_error("simulate event: not enough arguments");
        return;
    }
    float value = 0;
    int type = io_event_value;
    // A value that is present but unreadable is an error and does not fall back to 0. An unknown
    // mode word, by contrast, counts as a plain value event.
    if (tokens.size() > 2 && !read_value(tokens[2], value)) {
        report_error("simulate event: cannot read value");
        return;
    }
    if (tokens.size() > 3) {
        if (same_ignoring_case(tokens[3], "increment"))
            type = io_event_increment;
        else if (same_ignoring_case(tokens[3], "decrement"))
            type = io_event_decrement;
    }
    kro_iobase *device = nullptr;
    for (kro_iobase *d : devices())
        if (same_ignoring_case(d->name, tokens[0])) {
            device = d;
            break;
        }
    if (!device) {
        report_error("simulate event: cannot read receiver " + tokens[0]);
        return;
    }
    // Both keys start as io_no_key, so a text the device does not recognise can be told from a
    // real pair by the check below.
    int keyA = io_no_key, keyB = io_no_key;
    device->text_to_event(tokens[1], keyA, keyB);
    if (keyA == io_no_key || keyB == io_no_key) {
        report_error("simulate event: cannot read event, copy/paste from I/O panel");
        return;
    }
    // Takes the same way as real input: the event is only queued here and reaches the widgets at
    // the device's next dispatch.
    device->post_event(keyA, keyB, value, type, device->device_id);
}

void io_simulate_commands(const std::string &text)
{
    // Every piece before a "," runs, empty ones too; a "," inside quotes
    // belongs to its event name.
    std::string piece;
    // For example, x "a,b" 1,y c 2 splits into x "a,b" 1 and y c 2: the first comma falls between
    // quotes and stays in the piece.
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            kro_iobase::simulate_event(trim(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    // What follows the last "," runs only when it holds a word: a trailing
    // ", " runs nothing.
    if (!trim(piece).empty())
        kro_iobase::simulate_event(trim(piece));
}

std::string io_key_pair_text(int keyA, int keyB)
{
    // Only a pair with both keys missing is shown as dashes; if just one is missing, its marker is
    // printed as a number.
    if (keyA == io_no_key && keyB == io_no_key)
        return "--/--";
    return std::to_string(keyA) + "/" + std::to_string(keyB);
}

// Each half is read on its own, and one that is not a whole number leaves the caller's key as it
// was: "5/x" sets only keyA. The text "--/--" changes neither, so keys preset to io_no_key survive
// being written and read back. Blanks around the slash are not accepted.
void io_read_key_pair(const std::string &text, int &keyA, int &keyB)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return;
    int a = 0, b = 0;
    if (read_whole_int(text.substr(0, slash), a))
        keyA = a;
    if (read_whole_int(text.substr(slash + 1), b))
        keyB = b;
}
