#pragma once
// The latest-value lookups that route formulas call as "midi", "keyboard",
// "dmx" and "wii". Each returns the value of the event last stored for a key
// pair in the device's event map, or 0 when the device does not exist, no
// event was stored for the pair, or the stored value is the none value -33.
//
// GUI thread (the route evaluation of the frame pass).

// keyA channel, keyB data byte 1; the value is data byte 2 / 127.
float route_fn_midi(int channel, int number);
// keyA modifiers (shift 1 | control 2), keyB toolkit key code.
float route_fn_keyboard(int modifiers, int key_code);
// Key pair (0, channel), channel 1 to 512.
float route_fn_dmx(int channel);
// The input device behind "wii" is never created: always 0.
float route_fn_wii(int a, int b);
