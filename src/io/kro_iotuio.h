#pragma once
// The TUIO control device.
#include <osc/OscReceivedElements.h>

#include "io/kro_iobase.h"

class kro_iotuio : public kro_iobase {
public:
    kro_iotuio();
    ~kro_iotuio() override;

    std::string device_name() override { return "TUIO"; }
    std::string event_to_text(int keyA, int keyB) override;
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
    // A TUIO message received over OSC; taken once touches become events.
    void on_osc_message(const osc::ReceivedMessage &, long, long) {}
};

extern kro_iotuio *global_iotuio;
