#pragma once
// The DMX control device.
#include "io/kro_iobase.h"

class kro_iodmx : public kro_iobase {
public:
    kro_iodmx();
    ~kro_iodmx() override;

    std::string device_name() override { return "DMX"; }
    std::string event_to_text(int keyA, int keyB) override;
    void text_to_event(const std::string &text, int &keyA, int &keyB) override;
};

extern kro_iodmx *global_iodmx;
