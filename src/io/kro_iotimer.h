#pragma once
// The Timer control device.
#include "io/kro_iobase.h"

class kro_iotimer : public kro_iobase {
public:
    kro_iotimer();
    ~kro_iotimer() override;
};

extern kro_iotimer *global_iotimer;

// Raises the timer's "system start" event when a mapping line uses it.
void iotimer_fire_system_start();
