#pragma once
// The MIDI port library behind one table of operations, so that the MIDI
// device can run against other ports than the system's. Results follow the
// library: 0 or more is success, a negative value an error code.
#include <cstdint>
#include <memory>
#include <string>

struct kro_midi_port_info {
    std::string name;
    bool input = false, output = false;
};

class kro_midiports {
public:
    using stream = void *;
    virtual ~kro_midiports() = default;
    virtual int initialize() = 0;
    virtual int count() = 0;
    // False for a port without info.
    virtual bool info(int device, kro_midi_port_info &port) = 0;
    virtual int open_input(int device, int buffer_size, stream &opened) = 0;
    virtual int open_output(int device, int buffer_size, int latency, stream &opened) = 0;
    virtual int set_filter(stream port, int32_t filter) = 0;
    // Above 0 while input is pending.
    virtual int poll(stream port) = 0;
    // Reads at most one message: 1, 0 for none, or an error code.
    virtual int read(stream port, uint32_t &message, uint32_t &timestamp) = 0;
    virtual int write_short(stream port, uint32_t timestamp, uint32_t message) = 0;
    virtual int close(stream port) = 0;
    virtual int terminate() = 0;
};

// The system's ports.
std::unique_ptr<kro_midiports> make_system_midiports();
