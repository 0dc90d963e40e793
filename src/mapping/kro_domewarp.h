#pragma once
// The dome warp pass: redraws the picture the keystone elements were drawn
// into through the three calibration maps of a dome projection, kept as
// "warpmap.png", "blendmap.png" and "blackadjustmap.png" in the folder
// "domecalibration" of the user's data (kro_data_path, where the calibration
// wizard writes them), else of the resources:
//
//   warp map       per output pixel the picture position to show: red and
//                  green the high and low byte of x, blue and alpha those of
//                  y, each 16-bit value v meaning v / 32640 - 0.5 of the
//                  render size (0 left, 1 right; 0 top, 1 bottom);
//   blend map      multiplies the colour (overlap zones between projectors);
//   black-adjust   lifts the black level as a screen operation.
//
// The maps are read once per run, on the first pass; maps written while the
// program runs take effect at the next start. GUI thread only, with the main
// context current.
#include <string>

#include "core/kro_glslproxy.h"

// The named map of the "domecalibration" folder, the user's data first, then
// the resources (nothing is created), as a new rectangle texture of its own size, rows as the picture's from the
// bottom up; 0 when the file is missing or cannot be read.
unsigned load_dome_map(const std::string &file_name);

// The maps and the program state of one run of dome passes.
class kro_domewarp {
public:
    // Draws the corrected picture of element_texture (a rectangle texture of
    // the render size) into the current target as the unit square, with
    // texture coordinates in render pixels. A missing map is reported once and
    // reads as black; a program that does not build is reported once and the
    // pass then draws nothing. Always 1.
    int pass(kro_glslproxy &program, unsigned element_texture);
    // Deletes the map textures; the next pass loads them again.
    void release_maps();

    unsigned warp_map = 0;
    unsigned blend_map = 0;
    unsigned black_adjust_map = 0;
    bool maps_loaded = false;
    bool build_failed = false;

private:
    unsigned black_texture = 0;  // 1 x 1 black, in place of a missing map
};

// The pass with the maps of this run.
int dome_warp_pass(kro_glslproxy &program, unsigned element_texture);
