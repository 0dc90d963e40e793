#pragma once
// The swap interval of the GLX drawable current on the calling thread, through
// GLX_MESA_swap_control or GLX_EXT_swap_control, whichever the display offers.
// Drivers that offer neither (software rendering on a virtual X server) leave
// the interval as it is: the calls are then never made, since their entry
// points may exist and crash all the same.

// Returns false when no context is current or no swap control is offered.
bool kro_set_swap_interval(int interval);
// The current drawable's interval; -1 when it cannot be asked.
int kro_swap_interval();
// Whether the display of the current context offers a swap control.
bool kro_swap_control_available();
