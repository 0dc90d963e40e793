#pragma once
// The main canvas's client size in pixels, at least 900 x 600, updated by the
// main canvas on every resize (GUI thread only). The UI unit is
// canvas_width / 17 pixels.
extern int canvas_width;
extern int canvas_height;
