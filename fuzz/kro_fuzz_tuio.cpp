// A touch tracker's OSC datagram as the TUIO device gets it: the receive
// path's check first, then every message of it to the device. Whatever the
// tracker sends, the device posts only events of its own table (a tap it
// numbered, a parameter of the profile) and reports at most one record a
// second. The device's base, which maps events to the show, is reduced to
// what the device calls: posted events are collected here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <osc/OscReceivedElements.h>

#include "core/kro_error.h"
#include "io/kro_iotuio.h"
#include "io/kro_jsengine.h"
#include "osc/kro_oscvalidator.h"

namespace {

int records = 0;
std::vector<t_keyed_event> posted;

}  // namespace

void report_error(const char *) { ++records; }
void log_error(const std::string &) {}
void report_error_in_store(kro_config &, const char *) {}

kro_filesaveable::kro_filesaveable(const wxString &, const wxString &, const wxString &, bool) {}
kro_filesaveable::~kro_filesaveable() = default;
// No script is ever made: the engine is not linked.
struct kro_jsscript::impl {};
kro_jsscript::~kro_jsscript() = default;
kro_iobase::kro_iobase(const std::string &name_, int device_id_)
    : kro_filesaveable("", "", ""), name(name_), device_id(device_id_)
{
}
kro_iobase::~kro_iobase() = default;
bool kro_iobase::save_file(const wxFileName &) { std::abort(); }
bool kro_iobase::load_file(const wxFileName &) { std::abort(); }
void kro_iobase::dispatch() {}
void kro_iobase::load_map(const TiXmlElement &) { std::abort(); }
void kro_iobase::merge_map(const TiXmlElement &) { std::abort(); }
void kro_iobase::post_event(int keyA, int keyB, float value, int type, int source)
{
    posted.push_back({keyA, keyB, {value, type, source}});
}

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static double now = 0;
    static kro_iotuio *device = [] {
        auto *made = new kro_iotuio;
        made->clock_ms = [] { return now; };
        return made;
    }();
    const std::vector<char> datagram(data, data + size);
    std::string why;
    if (!kro_osc_datagram_valid(datagram.data(), datagram.size(), why))
        return 0;
    // Each datagram comes a tenth of a second after the one before.
    now += 100;
    const int before = records;
    posted.clear();
    const osc::ReceivedPacket packet(datagram.data(), osc::osc_bundle_element_size_t(datagram.size()));
    if (packet.IsBundle())
        each_message(osc::ReceivedBundle(packet), *device, 0);
    else
        device->on_osc_message(osc::ReceivedMessage(packet), 0x7f000001, 3333);
    device->dispatch();
    static double last_record = -1e9;
    if (records > before) {
        if (records - before > 1 || now - last_record < 1000)
            std::abort();  // more than one record a second
        last_record = now;
    }
    for (const t_keyed_event &e : posted) {
        if (device->event_to_text(e.keyA, e.keyB).empty())
            std::abort();  // an event the device's table does not hold
        if (e.event.type != io_event_value || e.event.source != io_device_tuio)
            std::abort();
    }
    return 0;
}
