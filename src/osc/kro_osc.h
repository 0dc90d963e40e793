#pragma once
// OSC remote control: the receive thread, the packet queue and the per-frame
// service that dispatches what arrived.
#include <cstddef>
#include <string>

class kro_osc {
public:
    // Reads "/osc/" "receive"; receiving starts when it is on.
    kro_osc();
    ~kro_osc();
    kro_osc(const kro_osc &) = delete;
    kro_osc &operator=(const kro_osc &) = delete;

    // Per frame: drains the received packets and dispatches them.
    void service();
    bool receiving() const { return receive; }

    // Forwards a device event as an event command to the broadcast address
    // when "distribute_io_events" of "/osc/broadcast/" is on. Any thread.
    static void distribute_io_event(const std::string &device, const std::string &event, float value, int type);

    // Sends the packet by UDP to "address" and "port" (7003) of
    // "/osc/sendingreply/", read at each reply, while "sendingreply" of
    // "/osc/" is on. Any thread.
    void send_reply(const void *packet, std::size_t size);

    // State mirroring sends the active track's snapshot at its next turn.
    bool send_snapshot = false;

private:
    bool receive = false;
};

extern kro_osc *global_osc;
