#pragma once
// The OpenGL state and matrix layer. All drawing runs on the GUI thread
// through fixed-function GL; this layer keeps a double-precision shadow of
// the modelview, projection and texture matrix stacks (so matrices are read
// without asking the driver) and caches matrix mode, capability enables,
// colour, viewport and scissor so that redundant calls are never sent. Every
// operation also issues the matching GL call: GL and the caches stay in step
// as long as all code changes these states through the layer.
//
// One set of caches serves every context (main and output canvases share one
// GL context). GUI thread only; no locks.
#include <functional>
#include <map>

#include <GL/glew.h>

struct t_rect;

// A colour as four floats, as glColor4f takes it.
struct t_rgba {
    float r, g, b, a;
};

// The palette of widget drawing, in declaration order.
inline constexpr t_rgba col_grey15{0.15f, 0.15f, 0.15f, 1.0f};
inline constexpr t_rgba col_red30{0.3f, 0.0f, 0.0f, 1.0f};
inline constexpr t_rgba col_grey15b{0.15f, 0.15f, 0.15f, 1.0f};
inline constexpr t_rgba col_grey75{0.75f, 0.75f, 0.75f, 1.0f};
inline constexpr t_rgba col_grey35{0.35f, 0.35f, 0.35f, 1.0f};
inline constexpr t_rgba col_grey05{0.05f, 0.05f, 0.05f, 1.0f};
inline constexpr t_rgba col_outline{0.25f, 0.25f, 0.25f, 1.0f};  // outline of quads
inline constexpr t_rgba col_white{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr t_rgba col_attrib_reset{0.6f, 0.0f, 0.0f, 1.0f};  // set when an attribute guard ends
inline constexpr t_rgba col_orange{1.0f, 161.0f / 255.0f, 0.0f, 1.0f};
inline constexpr t_rgba col_yellow{1.0f, 1.0f, 0.0f, 1.0f};
inline constexpr t_rgba col_marker{0.0f, 0.0f, 0.0f, 1.0f};        // inner point of the marker circle
inline constexpr t_rgba col_quad_default{1.0f, 1.0f, 1.0f, 1.0f};  // colour of textured quads
inline constexpr t_rgba col_clear{0.0f, 0.0f, 0.0f, 0.0f};

// Viewport and scissor records: corner and size in pixels.
struct gl_box {
    float x, y, width, height;
};

// --- matrix mode: sent only when it differs from the cached mode (initially
// none, so the first request is always sent)
void gl_matrix_mode_modelview();
void gl_matrix_mode_projection();
void gl_matrix_mode_texture();
// The cached mode; 0 before the first request.
GLenum gl_cached_matrix_mode();

// --- matrix stack of the cached mode. A mode's shadow stack is created empty;
// push and load identity put an identity there first when it is empty.
void gl_push_matrix();
void gl_pop_matrix();  // never underflows the shadow stack
void gl_load_identity();
void gl_translate(double x, double y, double z);  // skipped for (0, 0, 0)
void gl_scale(double x, double y, double z);      // skipped for (1, 1, 1)
void gl_rotate(double angle_degrees, double x, double y, double z);  // skipped for angle 0
void gl_ortho(double left, double right, double bottom, double top, double near_plane, double far_plane);
// GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX or GL_TEXTURE_MATRIX (the last
// one loaded on any unit) whatever the cached mode: 16 doubles,
// column-major. Any other pname leaves out untouched.
void gl_get_matrix(GLenum pname, double *out);
// Depth of a mode's shadow stack (for checks of the pairing rules).
int gl_shadow_stack_depth(GLenum mode);

// Projection and modelview pushed and loaded with identity; ends in modelview.
void gl_push_identity_matrices();
// The closing pair: pops both and resets every texture unit's texture matrix.
void gl_pop_identity_matrices();
// Texturing off and identity texture matrices on units min(coords, 8) - 1 … 0.
void gl_reset_texture_units();

// --- capabilities
bool gl_capability_state(GLenum cap);  // learnt once from glGetBooleanv
bool gl_scissor_enabled();
bool gl_query_boolean(GLenum pname);  // always asks GL
// Returns the previous state. GL_TEXTURE_2D and GL_TEXTURE_RECTANGLE_ARB
// bypass the cache: they are sent every time (texturing is switched per
// texture unit, which one cache entry cannot follow), and their result is the
// opposite of on.
bool gl_set_capability(GLenum cap, bool on);
void gl_enable_counted(GLenum cap);
void gl_disable_counted(GLenum cap);
void gl_enable_scissor_counted();
void gl_disable_scissor_counted();

// --- viewport and scissor
void gl_set_viewport(int x, int y, int width, int height);  // always sent
gl_box gl_get_viewport();
// Sent only when it differs from the record; GL gets the values truncated.
void gl_set_scissor(const gl_box &box);
gl_box gl_get_scissor_rect();
t_rect gl_get_scissor_corners();  // (x, y, x + width, y + height)

// --- colour
void gl_set_color(const t_rgba &rgba);  // sent only when it differs (exact)
inline void gl_set_color(float r, float g, float b, float a) { gl_set_color(t_rgba{r, g, b, a}); }
t_rgba gl_get_color();
// A pulsing highlight: the colour plus a sawtooth of -0.15 … +0.15 per second
// of the show clock on red, green and blue; always sent.
void gl_set_color_jittered(const t_rgba &rgba);

// --- what glPushAttrib saves of the cached states (matrix mode, enables,
// colour, viewport, scissor), so that an attribute guard can bring the caches
// back in step with glPopAttrib. Capabilities first learnt after the save are
// forgotten on restore and learnt again from GL.
struct gl_cache_snapshot {
    GLenum matrix_mode;
    std::map<GLenum, bool> capabilities;
    t_rgba color;
    gl_box viewport;
    gl_box scissor;
};
gl_cache_snapshot gl_save_caches();
void gl_restore_caches(const gl_cache_snapshot &snapshot);
// After code outside the layer (a plug-in) has had GL: the caches are learnt
// again from GL (matrix mode and capabilities at their next use; colour,
// viewport, scissor and the draw framebuffer at once). The matrix shadow
// stacks stay: whoever let the code in puts the matrices back.
void gl_forget_caches();

// --- the main canvas's context, installed by the main canvas when it exists.
// is_current tells whether the main context is the current one; make_current
// makes it current. Empty functions mean there is no main canvas.
void gl_set_main_context(std::function<bool()> is_current, std::function<void()> make_current);
// Makes the main context current when another one is (gl_context_guard).
void gl_activate_main_context();

// --- counted drawing. Draws, clears and framebuffer binds of the program go
// through these, so that a frame's cost in driver work can be read off the
// counters; each also ends an open draw batch (core/kro_drawbatch.h) first,
// so that what was queued lands before the call.
struct gl_frame_counts {
    long draws = 0;            // draw calls of any kind (arrays, elements, begin/end, evaluators, lists)
    long clears = 0;           // glClear calls
    long target_switches = 0;  // binds that change the draw framebuffer
};
gl_frame_counts gl_counts();
void gl_reset_counts();
void gl_draw_arrays(GLenum mode, GLint first, GLsizei count);
void gl_draw_elements(GLenum mode, GLsizei count, GLenum type, const void *indices);
void gl_begin(GLenum mode);  // closed by a plain glEnd
void gl_eval_mesh1(GLenum mode, GLint i1, GLint i2);
void gl_eval_mesh2(GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2);
void gl_call_list(GLuint list);
void gl_clear(GLbitfield mask);
// GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER or GL_READ_FRAMEBUFFER; a bind that
// names the draw framebuffer already bound is sent but not counted.
void gl_bind_framebuffer(GLenum target, GLuint framebuffer);
// Reads of what was drawn (glReadPixels, copies into textures) call this
// first; it ends an open draw batch.
void gl_before_read();

// When off, every operation sends its GL call as if the caches always
// missed. Benchmarks use it to measure what the caches save.
void gl_set_state_caching(bool on);
bool gl_state_caching();
