// A touch tracker's OSC datagram as the TUIO device gets it: the receive
// path's check first, then every message of it to the program's own device
// over its model. Whatever the tracker sends, the device delivers only
// events of its own table (a tap it numbered, a parameter of the profile)
// and reports at most one record a second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <osc/OscReceivedElements.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "io/kro_iotuio.h"
#include "kro_fuzz_events.h"
#include "kro_fuzz_model.h"
#include "osc/kro_oscvalidator.h"

namespace {

void each_message(const osc::ReceivedBundle &bundle, kro_iotuio &device, int depth);

void each_element(const osc::ReceivedBundleElement &element, kro_iotuio &device, int depth)
{
    if (element.IsBundle())
        each_message(osc::ReceivedBundle(element), device, depth + 1);
    else
        device.on_osc_message(osc::ReceivedMessage(element), 0x7f000001, 3333);
}

void each_message(const osc::ReceivedBundle &bundle, kro_iotuio &device, int depth)
{
    if (depth > 32)
        return;
    for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e)
        each_element(*e, device, depth);
}

}  // namespace

KRO_FUZZ_MODEL_PROGRAM("kro_fuzz_tuio")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static double now = 0;
    static kro_fuzz_record_count records;
    static kro_fuzz_events events;
    static kro_iotuio &device = []() -> kro_iotuio & {
        kro_set_log_sink(&records);
        auto *made = new kro_iotuio;
        made->clock_ms = [] { return now; };
        made->add_listener(&events);
        return *made;
    }();
    const std::vector<char> datagram(data, data + size);
    std::string why;
    if (!kro_osc_datagram_valid(datagram.data(), datagram.size(), why))
        return 0;
    // Each datagram comes a tenth of a second after the one before. The
    // store's own repeat and flood limits are reset, so that every record
    // the device makes reaches the sink.
    now += 100;
    {
        singleton_ref<kro_config> store;
        store->set_string("/stability/", "lasterror", "");
        store->set_int("/stability/", "allerrcount", 0);
    }
    const int before = records.records;
    events.seen.clear();
    const osc::ReceivedPacket packet(datagram.data(), osc::osc_bundle_element_size_t(datagram.size()));
    if (packet.IsBundle())
        each_message(osc::ReceivedBundle(packet), device, 0);
    else
        device.on_osc_message(osc::ReceivedMessage(packet), 0x7f000001, 3333);
    device.dispatch();
    static double last_record = -1e9;
    if (records.records > before) {
        if (records.records - before > 1 || now - last_record < 1000)
            std::abort();  // more than one record a second
        last_record = now;
    }
    for (const kro_fuzz_events::event &e : events.seen) {
        if (device.event_to_text(e.keyA, e.keyB).empty())
            std::abort();  // an event the device's table does not hold
        if (e.type != io_event_value || e.source != io_device_tuio)
            std::abort();
    }
    return 0;
}
