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
};

extern kro_iomidi *global_iomidi;
