#pragma once
// The Midi control device.
#include "io/kro_iobase.h"

class kro_iomidi : public kro_iobase {
public:
    kro_iomidi();
    ~kro_iomidi() override;

    std::string device_name() override { return "Midi"; }
    std::string event_to_text(int keyA, int keyB) override;
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
    // Time code received over OSC as four ints; taken once the MIDI clock
    // follows time code.
    void on_osc_timecode(int /*hours*/, int /*minutes*/, int /*seconds*/, int /*frames*/) {}
};

extern kro_iomidi *global_iomidi;
