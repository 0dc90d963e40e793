// The messages a MIDI port hands over, as the device's input thread reads
// them (four bytes each: status, two data bytes, one more of a System
// Exclusive start), and time code over OSC (four words). Every event posted
// is a channel (0 to 15) and a number with a value of 0 to 1, or a step.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "audio/kro_linksunten.h"
#include "io/kro_iomidi.h"
#include "kro_fuzz_iobase.h"
#include "playlist/kro_playlist.h"

// No port library, no playlist, no beat analyser: the device reads only.
std::unique_ptr<kro_midiports> make_system_midiports() { return nullptr; }
std::atomic<kro_playlist *> global_playlist{nullptr};
void kro_playlist::set_timecode_text(const std::string &) { std::abort(); }
kro_linksunten *analyser_panel = nullptr;
kro_criticalregion analyser_lock;
void kro_linksunten::add_clock_tick(double) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static kro_iomidi *device = new kro_iomidi(nullptr);
    fuzz_posted_events.clear();
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint32_t message, timestamp;
        std::memcpy(&message, data + at, 4);
        std::memcpy(&timestamp, data + at + 4, 4);
        device->handle_message(message, timestamp);
    }
    if (at + 16 <= size) {
        int32_t w[4];
        std::memcpy(w, data + at, sizeof w);
        device->on_osc_timecode(w[0], w[1], w[2], w[3]);
    }
    for (const t_keyed_event &e : fuzz_posted_events) {
        if (e.keyA < 0 || e.keyA > 15 || e.keyB < 0 || e.keyB > 127 || e.event.source != io_device_midi)
            std::abort();  // no channel and number of MIDI
        if (e.event.type == io_event_value && !(e.event.value >= 0 && e.event.value <= 1.0001f))
            std::abort();  // a value out of 0 to 1
    }
    return 0;
}
