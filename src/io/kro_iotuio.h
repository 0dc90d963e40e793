#pragma once
// The TUIO control device.
#include "io/kro_iobase.h"

class kro_iotuio : public kro_iobase {
public:
    kro_iotuio();
    ~kro_iotuio() override;
};

extern kro_iotuio *global_iotuio;
