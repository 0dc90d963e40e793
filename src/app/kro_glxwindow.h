#pragma once
// What the window's GLX drawable can tell of itself; kept apart so that the
// X headers' macros stay out of the toolkit's.

// GLX_SWAP_METHOD_OML and GLX_SWAP_COPY_OML, for the pixel format asked of
// the toolkit.
constexpr int glx_swap_method_attribute = 0x8060;
constexpr int glx_swap_copy = 0x8062;

// The age of the back buffer the next frame draws into: 1 when it holds the
// last frame's picture (a drawable whose swap copies and keeps the back
// buffer), 2 the one before (GLX_EXT_buffer_age); 0 when it is unknown or the
// current drawable is no GLX one.
int glx_back_buffer_age();
// The current GLX context (null without one), to tell contexts apart.
const void *glx_current_context();
