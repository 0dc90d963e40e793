/*
 * Forwards each lookup to io_formula_value with a device's global pointer and a key pair; DMX
 * passes 0 as its first key, and wii passes a null device.
 */
#include "io/kro_routefunctions.h"

#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"

float route_fn_midi(int channel, int number)
{
    return float(io_formula_value(global_iomidi, channel, number));
}

float route_fn_keyboard(int modifiers, int key_code)
{
    return float(io_formula_value(global_iokeyboard, modifiers, key_code));
}

float route_fn_dmx(int channel)
{
    return float(io_formula_value(global_iodmx, 0, channel));
}

float route_fn_wii(int a, int b)
{
    // No device stands behind "wii".
    return float(io_formula_value(nullptr, a, b));
}
