#pragma once
// Base of the control devices (MIDI, keyboard, DMX, timer, TUIO: one row
// each in the device table, io/kro_iokinds.h). A device's input posts raw
// events from any thread into its pending map, where the latest value of
// each key pair wins. Once per frame the frame handler ticks
// every device: it delivers the pending events in ascending key order to its
// listeners, to the dialog controls waiting to learn an event, and to the
// mapping lines of the key pair, which set their receiver widget's value or
// start its fader and may run a script handler; then the lines' repeating
// and per-frame handlers run.
//
// A device's map of lines lives in the configuration store ("/<name>/config<N>/")
// and in mapping files; every edit goes through merge_map, which stores the
// result and rebuilds all lines from it.
//
// Everything but post_event runs on the GUI thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "io/kro_jsengine.h"
#include "platform/kro_criticalregion.h"
#include "widgets/kro_filesaveable.h"

class kro_iolistener;
class kro_mapfacet;

// No key in keyA or keyB.
constexpr int io_no_key = -33;

// What an event means.
enum : int {
    io_event_value = 1,
    io_event_increment = 2,
    io_event_decrement = 3,
};

// Where an event comes from, and the id each device is made with.
enum : int {
    io_device_map = 1,  // a facet of the programming map pressed by the mouse
    io_device_keyboard = 2,
    io_device_midi = 3,
    io_device_dmx = 4,
    io_device_timer = 6,
    io_device_tuio = 7,
};

// One pending event.
struct t_event {
    float value = 0;
    int type = io_event_value;
    int source = 0;
};

// An event with its key pair.
struct t_keyed_event {
    int keyA = io_no_key, keyB = io_no_key;
    t_event event;
};

// The pending events of a device: the latest event of each key pair, found
// by a hash of the pair, in the order the pairs first came.
class kro_pendingevents {
public:
    // The pair's event becomes event; a new pair is added at the end. The
    // table is kept at most half full.
    void set(int keyA, int keyB, const t_event &event)
    {
        if ((list.size() + 1) * 2 > slots.size())
            rebuild_index(slots.empty() ? least_slot_count : slots.size() * 2);
        uint32_t &index = slots[slot_of(keyA, keyB)];
        if (index != 0) {
            list[index - 1].event = event;
            return;
        }
        list.push_back(t_keyed_event{keyA, keyB, event});
        index = uint32_t(list.size());
    }
    // Puts the entries into ascending key order (keyA, then keyB).
    void sort_by_key();
    const std::vector<t_keyed_event> &entries() const { return list; }
    size_t size() const { return list.size(); }
    bool empty() const { return list.empty(); }
    // Empties the entries and keeps the memory for the next ones.
    void clear();
    void swap(kro_pendingevents &other) noexcept;

private:
    static constexpr size_t least_slot_count = 64;

    // The slot of the pair, or the empty one where it would go.
    size_t slot_of(int keyA, int keyB) const
    {
        const size_t mask = slots.size() - 1;
        const uint64_t key = uint64_t(uint32_t(keyA)) << 32 | uint32_t(keyB);
        for (size_t slot = size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;; slot = (slot + 1) & mask) {
            const uint32_t index = slots[slot];
            if (index == 0 || (list[index - 1].keyA == keyA && list[index - 1].keyB == keyB))
                return slot;
        }
    }
    // A table of slot_count slots (a power of two) for the entries.
    void rebuild_index(size_t slot_count);

    std::vector<t_keyed_event> list;
    // Open addressing over a power-of-two table: an entry's index + 1, or 0.
    std::vector<uint32_t> slots;
};

// One mapping line (its stored form is in kro_iomapline.h).
struct eventmap {
    int keyA = io_no_key, keyB = io_no_key;
    std::string receiver = "[no receiver]";  // widget path, UTF-8
    double delta = 0;                        // the fader's step or end value
    double time = 0;                         // fade time in ms
    int type = 1;                            // the fader's curve type
    std::string script;
    std::unique_ptr<kro_jsscript> context;  // the script's global, or null
    bool has_on_trigger = false, has_on_repeat = false, has_on_always = false;
};

// A picture of what a key pair drives, for the programming map.
struct t_texturehandle {
    unsigned texture = 0;
    double x_extent = 1.0, y_extent = 1.0;  // the used share of the texture
};

// Everything a device keeps for one key pair.
struct event_trait {
    std::vector<eventmap> lines;     // in load order
    std::set<kro_mapfacet *> facets;  // not owned; each leaves when destroyed
    std::vector<t_texturehandle> previews;
    float last_value = 0;
    int keyA = 0, keyB = 0;  // filled when lines are loaded
};

class kro_iobase : public kro_filesaveable {
public:
    // One script's handlers and repeat state.
    struct jscallable {
        kro_jsscript *context = nullptr;
        bool repeat_active = false;
        bool has_on_trigger = false, has_on_repeat = false, has_on_always = false;
        // Frames in a row whose "on_always" took over a quarter of the frame
        // period; reported once when they reach slow_always_frames_to_report.
        int slow_always_frames = 0;
        bool slow_always_reported = false;
    };
    static constexpr int slow_always_frames_to_report = 25;

    // name is the internal name ("midi", "keyboard", ...): the configuration
    // section, the mapping-file pattern and the name in event commands.
    kro_iobase(const std::string &name, int device_id);
    ~kro_iobase() override;
    kro_iobase(const kro_iobase &) = delete;
    kro_iobase &operator=(const kro_iobase &) = delete;

    // The mapping file: the stored map as a document of its own.
    bool save_file(const wxFileName &file) override;
    // Stores the file's root's children as the map and merges them; false
    // (reported, nothing stored) for a file that cannot be read or has no root.
    bool load_file(const wxFileName &file) override;

    // Event texts the settings dialog offers.
    virtual std::vector<std::string> event_suggestions() { return {}; }
    // Sends a value out to a key pair; false for a device without output.
    virtual bool send(int, int, float) { return false; }
    // The per-frame delivery.
    virtual void dispatch();
    // Display name: "Midi", "Keyboard", "DMX", "Timer", "TUIO". Any thread.
    virtual std::string device_name() = 0;
    // The device's notation of a key pair, as the dialog and commands show it.
    // Any thread.
    virtual std::string event_to_text(int keyA, int keyB) = 0;
    // Reads an event text; a key that cannot be read is left as it is.
    virtual void text_to_event(const std::string &text, int &keyA, int &keyB) = 0;
    // Rebuilds the lines from the "iomapline" children of element.
    virtual void load_map(const TiXmlElement &element);
    // The entry of every edit: drops earlier duplicates, loads and stores.
    virtual void merge_map(const TiXmlElement &element);

    // Stores the event as the pair's pending one. Any thread.
    void post_event(int keyA, int keyB, float value, int type, int source);
    // Stores the events in order under one hold of the lock, so that the
    // later of two for the same pair wins, then forwards them. Any thread.
    void post_events(const t_keyed_event *events, size_t count);
    // Delivers one event at once (dispatch, and the programming map's facets).
    void handle_event(int keyA, int keyB, float value, int type, int source);

    void add_listener(kro_iolistener *listener) { listeners.insert(listener); }
    void remove_listener(kro_iolistener *listener) { listeners.erase(listener); }
    // The window (a text control or a button) shows the next event's text.
    void request_learn(int window_id) { learn_requests.push_back(window_id); }
    // Takes the window's requests back: a closed or switched dialog never
    // receives the event.
    void withdraw_learn(int window_id)
    {
        learn_requests.erase(std::remove(learn_requests.begin(), learn_requests.end(), window_id),
                             learn_requests.end());
    }

    bool has_key(int keyA, int keyB) const;
    bool has_lines(int keyA, int keyB) const;
    // -33 when the pair has no entry.
    float last_value(int keyA, int keyB) const;
    void add_facet(kro_mapfacet *facet, int keyA, int keyB);
    void remove_facet(kro_mapfacet *facet, int keyA, int keyB);
    std::vector<t_texturehandle> preview_textures(int keyA, int keyB);
    // The key pair of the line that last named the lower-cased path.
    bool lookup_receiver(const std::string &path, int &keyA, int &keyB) const;
    // Motor-fader feedback: sends value to that key pair, if any.
    void send_feedback(const std::string &path, float value);

    // "/<name>/config<N>/", N from "currentconfig" of "/<name>/".
    std::string config_section();
    TiXmlElement stored_map();
    void store_map(const TiXmlElement &element);
    // Drops every line of the pair from the lines and the store.
    void remove_key(int keyA, int keyB);
    // Releases every script; empties every pair's lines and previews.
    void clear_lines();
    void create_script(eventmap &line);
    void release_script(eventmap &line);

    // Runs one event command: "device event [value [mode]]". Reported when it
    // cannot run.
    static void simulate_event(const std::string &text);

    const std::string &internal_name() const { return name; }
    int id() const { return device_id; }

    std::set<kro_iolistener *> listeners;  // not owned
    const std::string name;
    const int device_id;
    std::vector<int> learn_requests;
    std::map<int, std::map<int, event_trait>> lines_by_key;
    // Lower-cased receiver path to the key pair of the line that last named
    // it, rebuilt at each load.
    std::map<std::string, std::pair<int, int>> lines_by_receiver;
    kro_pendingevents pending_events;
    kro_criticalregion events_lock;  // guards pending_events and the delivery marks
    std::map<kro_jsscript *, jscallable> scripts;

protected:
    // Under events_lock: stores the event as the pair's pending one.
    void store_pending(int keyA, int keyB, const t_event &event)
    {
        pending_events.set(keyA, keyB, event);
        if (std::this_thread::get_id() == dispatch_thread)
            posted_by_dispatcher = true;
    }
    // Outside events_lock: forwards posted events over OSC when there is an
    // OSC object to take them.
    void forward_events(const t_keyed_event *events, size_t count);

private:
    void run_script_handlers();
    // A handler the watchdog or a failing native stopped: it is switched off
    // until the mapping is loaded again, which the log window and the script
    // console are told, naming the script's line.
    void escaped(jscallable &callable, const char *handler);
    void report_script_stop(kro_jsscript *script, const char *handler);
    // "<device> <key pair>, line <n>" of the mapping line running the script.
    std::string script_place(const kro_jsscript *script);
    // Counts a slow "on_always" run and reports the line that keeps being slow.
    void watch_always_time(kro_jsscript *script, jscallable &callable, int64_t cpu_ns);
    // Scripts released while one may still be running are destroyed when
    // the outermost delivery ends.
    void drop_retired_scripts();

    int delivering = 0;        // nesting of handle_event and dispatch
    unsigned load_generation = 0;
    std::vector<std::unique_ptr<kro_jsscript>> retired_scripts;
    // GUI thread: the memory of the last pass's taken events, for the next.
    kro_pendingevents spare_events;
    // Under events_lock: the thread that dispatch runs on while it delivers;
    // an event that thread posts meanwhile is taken in the same pass.
    std::thread::id dispatch_thread;
    bool posted_by_dispatcher = false;
};

// The devices that exist now, in creation order (GUI thread).
const std::vector<kro_iobase *> &io_device_list();
// Calls dispatch of every device in the list (once per frame).
void io_tick_all_devices();

// The MIDI device's send, keys truncated; false without a MIDI device.
bool io_send_midi(double channel, double number, double ignored, double value);
// The DMX device's send to (0, channel); false without a DMX device.
bool io_send_dmx(double channel, double value);
// The last value of the pair (keys truncated) on the device; 0 without a
// device, for a pair without an entry and for the none value -33.
double io_formula_value(kro_iobase *device, double a, double b);

// Runs an event command list: pieces separated by ",", each run alone; an
// empty piece is reported, nothing after a final "," runs.
void io_simulate_commands(const std::string &text);
// The command that posts an event again: display name, event text (quoted
// when it holds a blank), the value with "%f" and "increment", "decrement",
// "fix" or "none".
std::string io_event_command(const std::string &device, const std::string &event, float value, int type);

// Key pair notation "keyA/keyB" in decimal, "--/--" for no keys at all.
std::string io_key_pair_text(int keyA, int keyB);
// Reads that notation; a part that is not a whole decimal number stays as it is.
void io_read_key_pair(const std::string &text, int &keyA, int &keyB);
