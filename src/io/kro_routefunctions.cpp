#include "io/kro_routefunctions.h"

#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"

// The devices keep no event maps yet: with or without a device, nothing was
// stored for any pair.

float route_fn_midi(int, int)
{
    if (!global_iomidi)
        return 0.0f;
    return 0.0f;
}

float route_fn_keyboard(int, int)
{
    if (!global_iokeyboard)
        return 0.0f;
    return 0.0f;
}

float route_fn_dmx(int)
{
    if (!global_iodmx)
        return 0.0f;
    return 0.0f;
}

float route_fn_wii(int, int)
{
    return 0.0f;
}
