#pragma once
// A planar 4:2:0 picture as three textures of a byte a texel, rows top
// first: Y at the picture's size, U and V width / 2 by (height + 1) / 2. A
// program samples them directly, filtered by the hardware, with the colours
// of the packed conversion (BT.601, limited range).
//
// GL thread only, with the main context current.
#include <memory>
#include <string>

class FramebufferObject;
class kro_glslproxy;

struct kro_plane_textures {
    unsigned y = 0, u = 0, v = 0;
};

// A composition of up to 8 layers binds the U and V planes of layer i on
// units plane_first_unit + 2 i and + 2 i + 1; whether the context has them.
constexpr unsigned kro_plane_first_unit = 8;
bool kro_planes_supported();

// GLSL text of
//   vec4 kro_planes_rgba(sampler2D y, sampler2D u, sampler2D v, vec2 st, vec4 edge)
// the picture's colour at st (0 to 1, upright) with alpha 1. edge is (width,
// height, s, t): along an axis whose flag is 1, what lies outside the
// picture fades to transparent black as bilinear filtering against a
// transparent border does (colour premultiplied); along an axis whose flag
// is 0 the planes' own wrap (repeat) decides.
const std::string &kro_planes_glsl();

// Draws the planes upright into a width x height texture.
class kro_planeconverter {
public:
    kro_planeconverter();
    ~kro_planeconverter();
    kro_planeconverter(const kro_planeconverter &) = delete;
    kro_planeconverter &operator=(const kro_planeconverter &) = delete;

    // Puts back viewport, matrices, program and texture bindings; resets
    // the framebuffer bind stack.
    bool convert(const kro_plane_textures &planes, unsigned target, int width, int height);

private:
    std::unique_ptr<kro_glslproxy> program;
    std::unique_ptr<FramebufferObject> framebuffer;
};
