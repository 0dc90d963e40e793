// The messages a MIDI port hands over, as the device's input thread reads
// them (four bytes each: status, two data bytes, one more of a System
// Exclusive start), and time code over OSC (four words), to the program's
// own device over its model. Every event delivered is a channel (0 to 15)
// and a number with a value of 0 to 1, or a step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/kro_iomidi.h"
#include "kro_fuzz_events.h"
#include "kro_fuzz_model.h"

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_midi")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No port library: the device reads only.
    static kro_iomidi &device = *new kro_iomidi(nullptr);
    static kro_fuzz_events events;
    static const bool listening = (device.add_listener(&events), true);
    (void)listening;
    events.seen.clear();
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint32_t message, timestamp;
        std::memcpy(&message, data + at, 4);
        std::memcpy(&timestamp, data + at + 4, 4);
        device.handle_message(message, timestamp);
    }
    if (at + 16 <= size) {
        int32_t w[4];
        std::memcpy(w, data + at, sizeof w);
        device.on_osc_timecode(w[0], w[1], w[2], w[3]);
    }
    device.dispatch();
    for (const kro_fuzz_events::event &e : events.seen) {
        if (e.keyA < 0 || e.keyA > 15 || e.keyB < 0 || e.keyB > 127 || e.source != io_device_midi)
            std::abort();  // no channel and number of MIDI
        if (e.type == io_event_value && !(e.value >= 0 && e.value <= 1.0001f))
            std::abort();  // a value out of 0 to 1
    }
    return 0;
}
