/*
 * Storage for the canvas size, which starts at its minimum.
 */
#include "app/kro_canvas_size.h"

int canvas_width = 900, canvas_height = 600;
