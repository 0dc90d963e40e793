#pragma once
// The MIDI control device.
#include "io/kro_iobase.h"

class kro_iomidi : public kro_iobase {
public:
    kro_iomidi();
    ~kro_iomidi() override;

    // Sends the value to every controller mapped to the widget path (motor
    // faders follow the show). No controller is mapped yet.
    void send_feedback(const std::string &path, float value);
};

extern kro_iomidi *global_iomidi;
