#pragma once
// Moves the mouse pointer to a point of the whole X screen (origin top left),
// whatever window it is over. False when the display cannot be opened.
bool kro_warp_pointer(int x, int y);
