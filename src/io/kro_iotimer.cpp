#include "io/kro_iotimer.h"

kro_iotimer *global_iotimer = nullptr;

kro_iotimer::kro_iotimer() : kro_iobase("Timer") {}

kro_iotimer::~kro_iotimer() = default;

void iotimer_fire_system_start()
{
    // No mapping lines exist yet, so the event has no listener.
}
