#pragma once
// OSC remote control: the receive thread, the packet queue and the per-frame
// service that dispatches what arrived.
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

private:
    bool receive = false;
};

extern kro_osc *global_osc;
