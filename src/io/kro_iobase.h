#pragma once
// Base of the control devices (MIDI, DMX, timer, keyboard, TUIO). Every device
// enters the process-wide device list while it exists; the frame handler
// ticks them all once per frame.
#include <string>
#include <vector>

class kro_iobase {
public:
    explicit kro_iobase(const std::string &name);
    virtual ~kro_iobase();
    kro_iobase(const kro_iobase &) = delete;
    kro_iobase &operator=(const kro_iobase &) = delete;

    // Per frame: events to mapping lines, listeners and learn requests.
    virtual void dispatch() {}
    const std::string &device_name() const { return name; }

private:
    std::string name;
};

// The devices that exist now, in creation order (GUI thread).
const std::vector<kro_iobase *> &io_device_list();
// Calls dispatch of every device in the list.
void io_tick_all_devices();
// Runs simulated device events: pieces separated by ",", each "device event
// [value] [Increment|Decrement]". Unusable pieces are reported; the others
// still run.
void io_simulate_commands(const std::string &text);
