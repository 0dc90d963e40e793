#pragma once
// The MIDI control device.
#include "io/kro_iobase.h"

class kro_iomidi : public kro_iobase {
public:
    kro_iomidi();
    ~kro_iomidi() override;
};

extern kro_iomidi *global_iomidi;
