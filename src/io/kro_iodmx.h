#pragma once
// The DMX control device.
#include "io/kro_iobase.h"

class kro_iodmx : public kro_iobase {
public:
    kro_iodmx();
    ~kro_iodmx() override;
};

extern kro_iodmx *global_iodmx;
