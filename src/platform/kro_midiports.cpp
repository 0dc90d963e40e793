/*
 * Implements the port interface on PortMidi, one library call per operation, with the library's
 * result codes passed through unchanged. The class holds no state of its own; a stream is
 * PortMidi's own pointer, which the caller keeps from an open until close.
 */
#include "platform/kro_midiports.h"

#include <portmidi.h>

namespace {

class system_midiports : public kro_midiports {
public:
    int initialize() override { return Pm_Initialize(); }
    int count() override { return Pm_CountDevices(); }
    bool info(int device, kro_midi_port_info &port) override
    {
        const PmDeviceInfo *found = Pm_GetDeviceInfo(device);
        if (!found)
            return false;
        // A port without a name gets an empty one, since a std::string cannot be built from null.
        port.name = found->name ? found->name : "";
        port.input = found->input != 0;
        port.output = found->output != 0;
        return true;
    }
    int open_input(int device, int buffer_size, stream &opened) override
    {
        PortMidiStream *port = nullptr;
        // With no time procedure given, PortMidi stamps messages with its own millisecond clock.
        const int result = Pm_OpenInput(&port, device, nullptr, buffer_size, nullptr, nullptr);
        // Assigned on failure too, so the caller does not keep an old pointer.
        opened = port;
        return result;
    }
    int open_output(int device, int buffer_size, int latency, stream &opened) override
    {
        PortMidiStream *port = nullptr;
        const int result = Pm_OpenOutput(&port, device, nullptr, buffer_size, nullptr, nullptr, latency);
        opened = port;
        return result;
    }
    int set_filter(stream port, int32_t filter) override { return Pm_SetFilter(port, filter); }
    int poll(stream port) override { return Pm_Poll(port); }
    int read(stream port, uint32_t &message, uint32_t &timestamp) override
    {
        PmEvent event{};
        const int result = Pm_Read(port, &event, 1);
        // The outputs are written only for a message that was read; on 0 or an error they keep
        // their values.
        if (result == 1) {
            message = uint32_t(event.message);
            timestamp = uint32_t(event.timestamp);
        }
        return result;
    }
    int write_short(stream port, uint32_t timestamp, uint32_t message) override
    {
        // PortMidi ignores the timestamp of a stream opened with latency 0.
        return Pm_WriteShort(port, PmTimestamp(timestamp), int32_t(message));
    }
    int close(stream port) override { return Pm_Close(port); }
    int terminate() override { return Pm_Terminate(); }
};

}  // namespace

std::unique_ptr<kro_midiports> make_system_midiports() { return std::make_unique<system_midiports>(); }
