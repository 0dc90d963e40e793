#pragma once
// The Timer control device.
#include "io/kro_iobase.h"

class kro_iotimer : public kro_iobase {
public:
    kro_iotimer();
    ~kro_iotimer() override;

    std::string device_name() override { return "Timer"; }
    std::string event_to_text(int keyA, int keyB) override;
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
};

extern kro_iotimer *global_iotimer;

// Raises the timer's "system start" event when a mapping line uses it.
void iotimer_fire_system_start();
