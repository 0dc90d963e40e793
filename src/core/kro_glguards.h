#pragma once
// Scoped guards of the GL state layer: each restores on leaving its scope
// what it changed or saved on entering it.
#include "core/kro_glstate.h"

// Sets a capability through the layer and puts the previous state back.
class gl_capability_guard {
public:
    gl_capability_guard(GLenum cap, bool on);
    ~gl_capability_guard();
    gl_capability_guard(const gl_capability_guard &) = delete;
    gl_capability_guard &operator=(const gl_capability_guard &) = delete;

private:
    GLenum cap;
    bool previous;
};

// Pushes the current matrix stack on entering and pops it on leaving.
class gl_matrix_guard {
public:
    gl_matrix_guard() { gl_push_matrix(); }
    ~gl_matrix_guard() { gl_pop_matrix(); }
    gl_matrix_guard(const gl_matrix_guard &) = delete;
    gl_matrix_guard &operator=(const gl_matrix_guard &) = delete;
};

// Moves the model-view towards the viewer by z (drawing just in front of
// what lies below) and back by the same amount on leaving, however the
// drawing ends.
class gl_lift_guard {
public:
    explicit gl_lift_guard(double z) : z(z) { gl_translate(0, 0, z); }
    ~gl_lift_guard() { gl_translate(0, 0, -z); }
    gl_lift_guard(const gl_lift_guard &) = delete;
    gl_lift_guard &operator=(const gl_lift_guard &) = delete;

private:
    double z;
};

// Remembers the scissor test and rectangle; the form with pixel corners also
// narrows the scissor to them (intersected with the current one when the test
// is on). At the end the test is back as it was; a test that was off leaves
// the scissor rectangle covering the whole main canvas.
class gl_scissor_guard {
public:
    gl_scissor_guard();
    gl_scissor_guard(float x0, float y0, float x1, float y1);
    ~gl_scissor_guard();
    gl_scissor_guard(const gl_scissor_guard &) = delete;
    gl_scissor_guard &operator=(const gl_scissor_guard &) = delete;

private:
    bool was_on;
    gl_box saved;
};

// Puts the viewport record back (and sends it) at the end.
class gl_viewport_guard {
public:
    gl_viewport_guard();
    ~gl_viewport_guard();
    gl_viewport_guard(const gl_viewport_guard &) = delete;
    gl_viewport_guard &operator=(const gl_viewport_guard &) = delete;

private:
    gl_box saved;
};

// glPushAttrib of everything; at the end glPopAttrib, then the states the
// rest of the system relies on are put into a known form: no program, colour
// col_attrib_reset, texture units reset, scissor off over the whole canvas,
// modelview identity, back buffer for drawing and reading.
class gl_attrib_guard {
public:
    gl_attrib_guard();
    ~gl_attrib_guard();
    gl_attrib_guard(const gl_attrib_guard &) = delete;
    gl_attrib_guard &operator=(const gl_attrib_guard &) = delete;

private:
    gl_cache_snapshot saved;
    long batch_epoch;  // draw_batch_epoch at the push
};

// Makes the main canvas's context current when another one is; the end of
// the scope only lowers the nesting count (the previous context stays off).
class gl_context_guard {
public:
    gl_context_guard();
    ~gl_context_guard();
    gl_context_guard(const gl_context_guard &) = delete;
    gl_context_guard &operator=(const gl_context_guard &) = delete;

    static int depth() { return nesting; }

private:
    static int nesting;
};
