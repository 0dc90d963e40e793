/*
 * Opens the selected MIDI ports, turns what arrives into device events and sends control changes
 * to the outputs. The input thread runs entry, which calls read_inputs about once a millisecond;
 * take_message sorts each message into time code, clock or an event, and events gather in
 * round_events until post_round_events hands them over together. Quarter frames gather in groups
 * of eight and yield a time for the playlist. The constructor starts the thread after the ports
 * are open, and the destructor joins it before closing them, since the thread reads the port list
 * without a lock.
 */
#include "io/kro_iomidi.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "io/kro_iosettings.h"
#include "platform/kro_clock.h"
#include "playlist/kro_playlist.h"

kro_iomidi *global_iomidi = nullptr;

// The device's row: code and names; how it is made, removed and found;
// its places in the shutdown order, the show file and the device choice.
const kro_iokind kro_iomidi_kind{io_device_midi, "midi", "midi", "Midi",
                                 io_kind_create<kro_iomidi, global_iomidi>,
                                 io_kind_destroy<kro_iomidi, global_iomidi>,
                                 io_kind_instance<kro_iomidi, global_iomidi>,
                                 0, 1, 1};
kro_midi_hooks midi_hooks;

namespace {

constexpr const char *device_section = "/io/midi/devices/";
// Drops Active Sensing, Start, Reset and the two undefined real-time bytes;
// System Exclusive, time code and clock are read.
constexpr int32_t input_filter = 0xE600;
// Just under 1/127, so the largest data byte, 127, gives about 0.9999993 and the value does not
// pass 1.0.
constexpr float data_factor = 0.00787401f;
// A round that keeps finding messages posts what it has read at this count.
constexpr size_t max_round_events = 1024;

std::string output_name(const std::string &name) { return name + " (output)"; }

}  // namespace

kro_iomidi::kro_iomidi(std::unique_ptr<kro_midiports> port_library)
    : kro_iobase(kro_iomidi_kind.name, kro_iomidi_kind.code), ports(std::move(port_library))
{
    singleton_ref<kro_config> store;
    const std::vector<std::string> selected =
        store->get_string_array(midi_settings::active_devices_section, midi_settings::active_devices_name);
    translate_note_on_off = midi_settings::translate_note_on_off.get(*store);
    sync_to_time_code = midi_settings::sync_to_time_code.get(*store);
    time_code_to_playlist = midi_settings::time_code_to_playlist.get(*store);
    if (!ports || ports->initialize() < 0)
        return;
    initialised = true;
    const int count = ports->count();
    for (int device = 0; device < count; ++device) {
        kro_midi_port_info port;
        if (!ports->info(device, port)) {
            log_message("kro_iomidi::kro_iomidi warning: device with no info");
            continue;
        }
        const char *name = port.name.c_str();
        // Either form of the name selects the port, so choosing one direction of a device opens
        // its ports in both.
        const bool chosen = std::find(selected.begin(), selected.end(), port.name) != selected.end() ||
                            std::find(selected.begin(), selected.end(), output_name(port.name)) != selected.end();
        if (!chosen) {
            log_message("kro_iomidi::kro_iomidi: not selected: %s", name);
            continue;
        }
        log_message("kro_iomidi::kro_iomidi: try open %s", name);
        if (port.output) {
            kro_midiports::stream opened = nullptr;
            if (ports->open_output(device, 128, 0, opened) < 0) {
                log_message("kro_iomidi::kro_iomidi: cannot open midi out device %s", name);
            } else {
                outputs.push_back(opened);
                // Must follow the push_back, as send fails without an output. It reaches every
                // output opened so far, so earlier ports get it again: control 85 on channel 0
                // with data value 63.
                send(0, 85, 0.5f);
                log_message("kro_iomidi::kro_iomidi: opened midi out device %s", name);
            }
        }
        if (port.input) {
            int buffer_size = store->get_int(device_section, "inputbuffersize", 4096);
            const int clamped = std::clamp(buffer_size, 1, 65536);
            // The corrected size is stored back, so the setting shows what is in use: 0 becomes 1
            // and 100000 becomes 65536.
            if (clamped != buffer_size) {
                buffer_size = clamped;
                store->set_int(device_section, "inputbuffersize", buffer_size);
            }
            kro_midiports::stream opened = nullptr;
            if (ports->open_input(device, buffer_size, opened) < 0) {
                log_message("kro_iomidi::kro_iomidi: cannot open midi input device %s", name);
            } else {
                ports->set_filter(opened, input_filter);
                inputs.push_back(opened);
                log_message("kro_iomidi::kro_iomidi: opened midi in device %s", name);
            }
        }
    }
    if (inputs.empty() && outputs.empty())
        log_message("kro_iomidi::kro_iomidi: no midi port open");
    // Started last: from here on the thread walks inputs, which must not change until the join.
    // Without an input port there is no thread, and the destructor has none to join.
    if (!inputs.empty())
        input_thread = std::thread([this] { entry(); });
}

kro_iomidi::~kro_iomidi()
{
    if (input_thread.joinable()) {
        stop_requested = true;
        input_thread.join();
    }
    if (!initialised)
        return;
    for (auto port = inputs.rbegin(); port != inputs.rend(); ++port)
        ports->close(*port);
    for (auto port = outputs.rbegin(); port != outputs.rend(); ++port)
        ports->close(*port);
    inputs.clear();
    outputs.clear();
    ports->terminate();
}

void kro_iomidi::entry()
{
    constexpr int64_t round_ns = 1000000;
    // Waits about 100 ms before the first read, in steps of 1 ms so that a stop is noticed
    // quickly.
    for (int i = 0; i < 100 && !stop_requested; ++i)
        kro_sleep_until_ns(kro_clock_ns() + round_ns);
    // Rounds on absolute deadlines, so that a late wake-up does not push
    // every later round back; after a long stall the rounds start afresh.
    int64_t next = kro_clock_ns();
    while (!stop_requested) {
        read_inputs();
        // A round due at 10 ms that ends at 10.4 sleeps until 11; one that ends at 15 moves the
        // deadline to 15 and reads again at once, without making up the missed rounds.
        next += round_ns;
        const int64_t now = kro_clock_ns();
        if (next < now)
            next = now;
        kro_sleep_until_ns(next);
    }
}

void kro_iomidi::read_inputs()
{
    for (kro_midiports::stream port : inputs)
        while (ports->poll(port) > 0) {
            uint32_t message = 0, timestamp = 0;
            const int result = ports->read(port, message, timestamp);
            if (result < 0) {
                report_error("io warning: midi error ( overflow? )");
                // Messages may have been lost, so the pieces collected so far might no longer
                // belong to one complete time.
                quarter_frames.clear();
            } else if (result > 0) {
                take_message(message, timestamp);
                if (round_events.size() >= max_round_events)
                    post_round_events();
            }
        }
    post_round_events();
}

void kro_iomidi::handle_message(uint32_t message, uint32_t timestamp)
{
    // Takes the same path as a message read from a port, but posts at once. It fills the same
    // round_events and quarter_frames as the input thread and takes no lock for them here.
    take_message(message, timestamp);
    post_round_events();
}

void kro_iomidi::post_round_events()
{
    if (round_events.empty())
        return;
    // One hold of the lock for the round, in arrival order.
    post_events(round_events.data(), round_events.size());
    round_events.clear();
}

void kro_iomidi::take_message(uint32_t message, uint32_t timestamp)
{
    // The status is the lowest byte and the data bytes follow upwards: 0x643C90 is status 0x90
    // with data 60 and 100, a note on for channel 0. Untranslated it becomes keyA 0, keyB 60 and
    // value 0.7874.
    const int status = int(message & 0xFF);
    const int data1 = int((message >> 8) & 0xFF);
    const int data2 = int((message >> 16) & 0xFF);
    const int channel = status & 0x0F;
    switch (status) {
    case 0xF0:
        // The first four bytes of a System Exclusive message: F0 7F|7E <device> 01 is time code.
        if (((message >> 24) & 0xFF) == 0x01)
            mtc_request_playlist_start();
        return;
    case 0xF1:
        mtc_quarter_frame(message, timestamp);
        return;
    case 0xF8:
        clock_tick(timestamp);
        return;
    default:
        break;
    }
    // The later pieces of a System Exclusive message start with a data byte.
    if (status < 0x80)
        return;
    // A data byte has its top bit clear: with it set the message is no MIDI
    // (its value would leave 0 to 1, its number the 128 of a channel).
    if ((data1 | data2) & 0x80)
        return;
    const int kind = status >> 4;
    t_keyed_event posted;
    posted.keyA = channel;
    if (translate_note_on_off && (kind == 0x8 || kind == 0x9)) {
        posted.keyB = data1;
        posted.event = {kind == 0x9 ? 1.0f : 0.0f, io_event_value, io_device_midi};
    } else if (data1 == 96 || data1 == 97) {
        // Here data2 names the key and data1 only the direction, so the event carries value 0 and
        // is an increment for 96, a decrement for 97.
        posted.keyB = data2;
        posted.event = {0.0f, data1 == 96 ? io_event_increment : io_event_decrement, io_device_midi};
    } else {
        posted.keyB = data1;
        posted.event = {float(data2) * data_factor, io_event_value, io_device_midi};
    }
    round_events.push_back(posted);
}

bool kro_iomidi::send(int keyA, int keyB, float value)
{
    if (outputs.empty()) {
        report_error("Send MIDI: No Midi Out Device");
        return false;
    }
    // Out-of-range numbers (a script's channel -1) would make another kind of
    // message: 0xFF is System Reset.
    const uint32_t channel = uint32_t(std::clamp(keyA, 0, 15));
    const uint32_t data1 = uint32_t(std::clamp(keyB, 0, 127));
    // The cast below rounds down: 0.5 gives 63.5 and is sent as 63, while 1.0 and more give 127.
    // With channel 2 and number 7, a value of 1.0 makes the message 0x7F07B2.
    const double scaled = double(value) * 127.0;
    const uint32_t data2 = scaled >= 0 ? uint32_t(std::min(scaled, 127.0)) : 0;  // NaN gives 0
    const uint32_t message = (0xB0u | channel) | (data1 << 8) | (data2 << 16);
    // One failing port does not keep the others from getting the message; the last error code is
    // the one reported.
    int failure = 0;
    for (kro_midiports::stream port : outputs) {
        const int result = ports->write_short(port, 0, message);
        if (result < 0)
            failure = result;
    }
    if (failure == 0)
        return true;
    report_error("Send MIDI: Portaudio Error Code " + std::to_string(failure));
    return false;
}

std::string kro_iomidi::event_to_text(int keyA, int keyB) { return io_key_pair_text(keyA, keyB); }

void kro_iomidi::text_to_event(const std::string &text, int &keyA, int &keyB)
{
    // Set first and replaced only after both numbers parse, so "1/x" or "1/2/3" leaves no key at
    // all.
    keyA = keyB = io_no_key;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        // Empty pieces are skipped, so "/1/7/" reads like "1/7". With no slash left the piece runs
        // to the end of the text, and start then passes the size and ends the loop.
        const size_t slash = std::min(text.find('/', start), text.size());
        if (slash > start)
            pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() != 2)
        return;
    long numbers[2];
    for (int i = 0; i < 2; ++i) {
        char *end = nullptr;
        errno = 0;
        numbers[i] = std::strtol(pieces[i].c_str(), &end, 10);
        if (end == pieces[i].c_str() || *end != '\0' || errno != 0 || numbers[i] < INT32_MIN || numbers[i] > INT32_MAX)
            return;
    }
    keyA = int(numbers[0]);
    keyB = int(numbers[1]);
}

// --- time code and clock

const char *kro_iomidi::get_mtc_rate_name(mtc_rate_code rate)
{
    static const char *const names[] = {"24 fps", "25 fps", "30 fps (Drop-Frame)", "30 fps (Non-Drop)"};
    return names[rate & 3];
}

double kro_iomidi::get_mtc_frame_duration(mtc_rate_code rate)
{
    static const double durations[] = {1000.0 / 24, 40.0, 1000.0 / 29.97, 1000.0 / 30};
    return durations[rate & 3];
}

void kro_iomidi::mtc_quarter_frame(uint32_t message, uint32_t timestamp)
{
    quarter_frames.push_back({message, timestamp});
    if (quarter_frames.size() == 8)
        mtc_assemble();
    // A message stands for a quarter of a frame: 40 / 4 = 10 ms at 25 fps, and at 30 fps 33.3 / 4,
    // cut to whole milliseconds, is 8. mtc_assemble runs first, so an eighth piece that completes
    // a time can already change the rate used here.
    const int step = get_mtc_rate() <= mtc_rate_25 ? 10 : 8;
    mtc_add_to_show_clock(step);
}

void kro_iomidi::mtc_assemble()
{
    uint8_t values[8] = {};
    uint8_t sum = 0;
    for (const t_quarter_frame &piece : quarter_frames) {
        // The piece number is in bits 12 to 14 and its four bits of time in bits 8 to 11, so the
        // order of arrival within the group does not matter.
        const int number = int((piece.message >> 12) & 7);
        values[number] = uint8_t((piece.message >> 8) & 0x0F);
        sum = uint8_t(sum + (1 << number));
    }
    quarter_frames.clear();
    // Eight powers of two add up to 0xFF only when all eight numbers differ, so a repeated piece,
    // which means another is missing, discards the group. It was cleared above, so the next one
    // starts empty.
    if (sum != 0xFF)
        return;
    mtc_apply_time(uint8_t(values[1] * 16 + values[0]), uint8_t(values[3] * 16 + values[2]),
                   uint8_t(values[5] * 16 + values[4]), uint8_t(values[7] * 16 + values[6]));
}

void kro_iomidi::mtc_apply_time(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours_with_rate)
{
    // The hours byte packs two things: 0x6A holds rate 3 in bits 5 and 6 and hour 10 in the rest.
    // The rate is kept even when no playlist takes the time.
    time_code_rate = uint8_t((hours_with_rate >> 5) & 3);
    const int hours = hours_with_rate & ~0x60;
    kro_playlist *playlist = global_playlist.load();
    if (!time_code_to_playlist || !playlist)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%02i:%02i:%02i:%02i", hours, int(minutes), int(seconds), int(frames));
    playlist->set_timecode_text(text);
}

void kro_iomidi::on_osc_timecode(int w0, int w1, int w2, int w3)
{
    const auto field = [](int w, int high_mask) {
        // Each word carries two pieces: the high one in the top byte, the low one in bits 8 to 11.
        // With mask 1, 0x01000500 gives 16 + 5 = 21 frames. The unsigned copy keeps the sign of w
        // out of the shift.
        const uint32_t u = uint32_t(w);
        return uint8_t((((u >> 24) & uint32_t(high_mask)) << 4) | ((u >> 8) & 0x0F));
    };
    mtc_apply_time(field(w0, 1), field(w1, 3), field(w2, 3), field(w3, 7));
}

void kro_iomidi::mtc_add_to_show_clock(int ms)
{
    if (sync_to_time_code && midi_hooks.add_to_show_clock)
        midi_hooks.add_to_show_clock(ms);
}

void kro_iomidi::mtc_request_playlist_start()
{
    kro_playlist *playlist = global_playlist.load();
    if (time_code_to_playlist && playlist)
        playlist->request_go_to_start();
}

void kro_iomidi::clock_tick(uint32_t timestamp)
{
    // Held across the test and the call, so that a panel taken away under the same lock cannot
    // vanish between them.
    kro_criticalregion_guard guard(analyser_lock);
    if (analyser_panel)
        analyser_panel->add_clock_tick(double(float(timestamp)));
}

// --- port list

std::vector<std::string> kro_iomidi::list_devices()
{
    return initialised ? iomidi_list_devices(*ports) : std::vector<std::string>{};
}

std::vector<std::string> iomidi_list_devices(kro_midiports &ports)
{
    std::vector<std::string> names;
    const int count = ports.count();
    // A port without info still gets an entry, an empty name, so that an index in the list remains
    // the port's device number.
    for (int device = 0; device < count; ++device) {
        kro_midi_port_info port;
        if (!ports.info(device, port))
            names.emplace_back();
        else
            names.push_back(port.output ? output_name(port.name) : port.name);
    }
    return names;
}

std::vector<std::string> iomidi_list_devices()
{
    if (global_iomidi)
        return global_iomidi->list_devices();
    // Without the device the library is started for the list alone.
    auto ports = make_system_midiports();
    if (ports->initialize() < 0)
        return {};
    std::vector<std::string> names = iomidi_list_devices(*ports);
    ports->terminate();
    return names;
}
