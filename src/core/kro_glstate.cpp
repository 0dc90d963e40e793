/*
 * Keeps a CPU-side record of GL state beside the driver's own, so that reads need no round trip
 * and repeated requests can be dropped. Every function works on the one record returned by
 * state(): setters compare with it, send the GL call and store the new value, and getters mostly
 * just return it. Matrix calls act on the stack of the recorded matrix mode, so a mode must be
 * chosen before them. Draws, clears and framebuffer binds first flush the open draw batch and then
 * update the frame counters.
 */
#include "core/kro_glstate.h"

#include <algorithm>
#include <deque>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include "core/kro_drawbatch.h"
#include "core/kro_framestate.h"
#include "core/kro_rect.h"

namespace {

struct gl_state {
    GLenum matrix_mode = 0;
    // Keyed by matrix mode; the back of each deque is the top of that stack. A deque keeps
    // references to its elements valid when entries are pushed or popped at the end.
    std::map<GLenum, std::deque<glm::dmat4>> stacks;
    std::map<GLenum, bool> capabilities;
    t_rgba color{0.0f, 0.0f, 0.0f, 0.0f};
    gl_box viewport{0.0f, 0.0f, 0.0f, 0.0f};
    gl_box scissor{0.0f, 0.0f, 0.0f, 0.0f};
    // Zero also means that the driver has not been asked yet; gl_reset_texture_units fills it in.
    int highest_texture_unit = 0;
    bool caching = true;
    gl_frame_counts counts;
    // The draw framebuffer last bound; only the main context binds
    // framebuffer objects (the output canvas draws to its window).
    GLuint draw_framebuffer = 0;
    std::function<bool()> main_is_current;
    std::function<void()> main_make_current;
};

// Lives until exit: guards in static objects may still run at teardown.
gl_state &state()
{
    // Built on first use, so static initialisers of other files may already call into the layer.
    static gl_state *s = new gl_state();
    return *s;
}

// The record starts at 0, which equals none of the three modes, so the first request always
// reaches GL. With caching off the call is sent, yet the mode is still recorded because the shadow
// stacks are selected by it.
void set_matrix_mode(GLenum mode)
{
    gl_state &s = state();
    if (s.caching && s.matrix_mode == mode)
        return;
    glMatrixMode(mode);
    s.matrix_mode = mode;
}

std::deque<glm::dmat4> &current_stack() { return state().stacks[state().matrix_mode]; }

// Translate, scale, rotate and ortho multiply the top; the pairing rules say
// the stack holds an entry by then, an identity is assumed when it does not.
glm::dmat4 &current_top()
{
    // The reference stays bound to the stack of the mode recorded now; a later mode change does
    // not redirect it.
    std::deque<glm::dmat4> &stack = current_stack();
    if (stack.empty())
        stack.emplace_back(1.0);
    return stack.back();
}

bool same_box(const gl_box &a, const gl_box &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

// --- matrix mode

void gl_matrix_mode_modelview() { set_matrix_mode(GL_MODELVIEW); }
void gl_matrix_mode_projection() { set_matrix_mode(GL_PROJECTION); }
void gl_matrix_mode_texture() { set_matrix_mode(GL_TEXTURE); }
GLenum gl_cached_matrix_mode() { return state().matrix_mode; }

// --- matrix stacks

void gl_push_matrix()
{
    // On an empty stack the identity is placed first and then copied, so depth goes from 0 to 2
    // and the matching pop leaves 1, with the identity on top.
    std::deque<glm::dmat4> &stack = current_stack();
    if (stack.empty())
        stack.emplace_back(1.0);
    stack.push_back(stack.back());
    glPushMatrix();
}

void gl_pop_matrix()
{
    std::deque<glm::dmat4> &stack = current_stack();
    if (!stack.empty())
        stack.pop_back();
    glPopMatrix();
}

void gl_load_identity()
{
    std::deque<glm::dmat4> &stack = current_stack();
    if (stack.empty())
        stack.emplace_back(1.0);
    else
        stack.back() = glm::dmat4(1.0);
    glLoadIdentity();
}

void gl_translate(double x, double y, double z)
{
    // An identity step changes neither GL nor the shadow, so both are skipped together; doing only
    // one would let them drift apart. The skip also leaves an empty stack empty.
    if (state().caching && x == 0.0 && y == 0.0 && z == 0.0)
        return;
    glm::dmat4 &top = current_top();
    // glm multiplies on the right, top * T, the same order as glTranslated, so the newest
    // transform is the first applied to a vertex.
    top = glm::translate(top, glm::dvec3(x, y, z));
    glTranslated(x, y, z);
}

void gl_scale(double x, double y, double z)
{
    if (state().caching && x == 1.0 && y == 1.0 && z == 1.0)
        return;
    glm::dmat4 &top = current_top();
    top = glm::scale(top, glm::dvec3(x, y, z));
    glScaled(x, y, z);
}

void gl_rotate(double angle_degrees, double x, double y, double z)
{
    if (state().caching && angle_degrees == 0.0)
        return;
    // glm takes radians and GL takes degrees, hence the conversion for the shadow only.
    glm::dmat4 &top = current_top();
    glm::dvec3 axis(x, y, z);
    // glRotated leaves the matrix unchanged for a zero axis; glm would divide by zero.
    if (glm::length(axis) > 0.0)
        top = glm::rotate(top, glm::radians(angle_degrees), axis);
    glRotated(angle_degrees, x, y, z);
}

void gl_ortho(double left, double right, double bottom, double top_plane, double near_plane, double far_plane)
{
    glm::dmat4 &top = current_top();
    top = top * glm::ortho(left, right, bottom, top_plane, near_plane, far_plane);
    glOrtho(left, right, bottom, top_plane, near_plane, far_plane);
}

void gl_get_matrix(GLenum pname, double *out)
{
    GLenum mode;
    if (pname == GL_MODELVIEW_MATRIX)
        mode = GL_MODELVIEW;
    else if (pname == GL_PROJECTION_MATRIX)
        mode = GL_PROJECTION;
    else if (pname == GL_TEXTURE_MATRIX)
        mode = GL_TEXTURE;
    else
        return;
    // A read leaves an unused stack unused.
    static const glm::dmat4 identity(1.0);
    // Indexing may create the mode's entry, but an empty one, so gl_shadow_stack_depth still
    // reports 0.
    const std::deque<glm::dmat4> &stack = state().stacks[mode];
    const double *m = glm::value_ptr(stack.empty() ? identity : stack.back());
    std::copy(m, m + 16, out);
}

int gl_shadow_stack_depth(GLenum mode)
{
    auto found = state().stacks.find(mode);
    return found == state().stacks.end() ? 0 : static_cast<int>(found->second.size());
}

// Must be closed by gl_pop_identity_matrices, since each call deepens both stacks by one entry.
void gl_push_identity_matrices()
{
    gl_matrix_mode_projection();
    gl_push_matrix();
    gl_load_identity();
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
}

void gl_pop_identity_matrices()
{
    gl_matrix_mode_projection();
    gl_pop_matrix();
    gl_matrix_mode_texture();
    // Counts down so that unit 0 is the active one when the loop ends. Until
    // gl_reset_texture_units has found the highest unit, only unit 0 is visited.
    for (int i = state().highest_texture_unit; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glLoadIdentity();
    }
    gl_matrix_mode_modelview();
    gl_pop_matrix();
}

void gl_reset_texture_units()
{
    gl_state &s = state();
    if (s.highest_texture_unit == 0) {
        GLint coords = 0;
        glGetIntegerv(GL_MAX_TEXTURE_COORDS, &coords);
        // Turns a count into a highest index, capped at eight units: 4 coordinate sets give 3, and
        // 16 give 7. The outer max keeps the index from going below 0.
        s.highest_texture_unit = std::max(0, std::min(coords, 8) - 1);
    }
    // Sent directly, past the recorded mode, which is why the mode is both sent and recorded as
    // modelview at the end.
    glMatrixMode(GL_TEXTURE);
    for (int i = s.highest_texture_unit; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + i);
        gl_set_capability(GL_TEXTURE_2D, false);
        gl_set_capability(GL_TEXTURE_RECTANGLE_ARB, false);
        glLoadIdentity();
    }
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_MODELVIEW);
    s.matrix_mode = GL_MODELVIEW;
}

// --- capabilities

bool gl_capability_state(GLenum cap)
{
    gl_state &s = state();
    auto found = s.capabilities.find(cap);
    if (found != s.capabilities.end())
        return found->second;
    // Asked only on the first use of a capability; from then on gl_set_capability keeps the entry
    // current.
    bool on = gl_query_boolean(cap);
    s.capabilities[cap] = on;
    return on;
}

bool gl_scissor_enabled() { return gl_capability_state(GL_SCISSOR_TEST); }

bool gl_query_boolean(GLenum pname)
{
    GLboolean value = GL_FALSE;
    glGetBooleanv(pname, &value);
    return value != GL_FALSE;
}

bool gl_set_capability(GLenum cap, bool on)
{
    if (cap == GL_TEXTURE_2D || cap == GL_TEXTURE_RECTANGLE_ARB) {
        draw_batch_before_capability(cap, on);
        if (on)
            glEnable(cap);
        else
            glDisable(cap);
        // Not a true previous state but the opposite of the request: enabling returns false, so
        // handing the result back to this function turns texturing off again.
        return !on;
    }
    // Read before the entry is overwritten, because the old value decides whether GL is called and
    // is also the result.
    bool previous = gl_capability_state(cap);
    state().capabilities[cap] = on;
    if (on != previous || !state().caching) {
        // The batch is told before GL switches, while the old state still applies to whatever is
        // queued.
        draw_batch_before_capability(cap, on);
        if (on)
            glEnable(cap);
        else
            glDisable(cap);
    }
    return previous;
}

void gl_enable_counted(GLenum cap) { gl_set_capability(cap, true); }
void gl_disable_counted(GLenum cap) { gl_set_capability(cap, false); }
void gl_enable_scissor_counted() { gl_set_capability(GL_SCISSOR_TEST, true); }
void gl_disable_scissor_counted() { gl_set_capability(GL_SCISSOR_TEST, false); }

// --- viewport and scissor

void gl_set_viewport(int x, int y, int width, int height)
{
    // Queued drawing has to land under the old viewport before it changes.
    draw_batch_flush();
    glViewport(x, y, width, height);
    state().viewport = gl_box{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                              static_cast<float>(height)};
}

gl_box gl_get_viewport() { return state().viewport; }

void gl_set_scissor(const gl_box &box)
{
    gl_state &s = state();
    // The comparison uses the untruncated floats: x = 10.2 followed by x = 10.7 is sent twice,
    // although GL receives 10 both times.
    if (s.caching && same_box(box, s.scissor))
        return;
    s.scissor = box;
    glScissor(static_cast<GLint>(box.x), static_cast<GLint>(box.y), static_cast<GLsizei>(box.width),
              static_cast<GLsizei>(box.height));
}

gl_box gl_get_scissor_rect() { return state().scissor; }

t_rect gl_get_scissor_corners()
{
    const gl_box &b = state().scissor;
    return t_rect(b.x, b.y, b.x + b.width, b.y + b.height);
}

// --- colour

void gl_set_color(const t_rgba &c)
{
    gl_state &s = state();
    if (s.caching && c.r == s.color.r && c.g == s.color.g && c.b == s.color.b && c.a == s.color.a)
        return;
    glColor4f(c.r, c.g, c.b, c.a);
    s.color = c;
}

t_rgba gl_get_color() { return state().color; }

void gl_set_color_jittered(const t_rgba &c)
{
    // The clock's position within the second, 0 to 999, is shifted to -500 to 499 and scaled: 250
    // gives -0.075 and 999 about +0.15. Alpha is left alone.
    float d = static_cast<float>((show_clock_ms.load() % 1000) - 500) * 0.001f * 0.3f;
    t_rgba sent{c.r + d, c.g + d, c.b + d, c.a};
    glColor4f(sent.r, sent.g, sent.b, sent.a);
    // Records the shifted colour that GL really holds, so a following gl_set_color with the plain
    // colour is seen as different and sent.
    state().color = sent;
}

// --- snapshots for the attribute guard

gl_cache_snapshot gl_save_caches()
{
    const gl_state &s = state();
    return gl_cache_snapshot{s.matrix_mode, s.capabilities, s.color, s.viewport, s.scissor};
}

// Touches only the records and sends nothing to GL, so it belongs with a glPopAttrib that brings
// GL itself back to the same values. The draw framebuffer is not part of the snapshot.
void gl_restore_caches(const gl_cache_snapshot &snapshot)
{
    gl_state &s = state();
    s.matrix_mode = snapshot.matrix_mode;
    s.capabilities = snapshot.capabilities;
    s.color = snapshot.color;
    s.viewport = snapshot.viewport;
    s.scissor = snapshot.scissor;
}

void gl_forget_caches()
{
    gl_state &s = state();
    // Mode 0 forces the next mode request through. Matrix calls need such a request first, since
    // they would otherwise act on a shadow stack that belongs to no GL mode.
    s.matrix_mode = 0;
    s.capabilities.clear();
    GLfloat color[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, color);
    // Read back at once because the getters for colour, viewport and scissor return the record
    // without asking GL.
    s.color = t_rgba{color[0], color[1], color[2], color[3]};
    GLint box[4] = {};
    glGetIntegerv(GL_VIEWPORT, box);
    s.viewport = gl_box{float(box[0]), float(box[1]), float(box[2]), float(box[3])};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    s.scissor = gl_box{float(box[0]), float(box[1]), float(box[2]), float(box[3])};
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    s.draw_framebuffer = GLuint(bound);
}

// --- counted drawing

gl_frame_counts gl_counts() { return state().counts; }
void gl_reset_counts() { state().counts = gl_frame_counts{}; }

void gl_draw_arrays(GLenum mode, GLint first, GLsizei count)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.draws;
    glDrawArrays(mode, first, count);
}

void gl_draw_elements(GLenum mode, GLsizei count, GLenum type, const void *indices)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.draws;
    glDrawElements(mode, count, type, indices);
}

// The flush has to come before glBegin, as GL accepts hardly any calls between glBegin and glEnd.
// The whole pair counts as one draw, however many vertices follow.
void gl_begin(GLenum mode)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.draws;
    glBegin(mode);
}

void gl_eval_mesh1(GLenum mode, GLint i1, GLint i2)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.draws;
    glEvalMesh1(mode, i1, i2);
}

void gl_eval_mesh2(GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.draws;
    glEvalMesh2(mode, i1, i2, j1, j2);
}

// Counts as one draw whatever the list contains. State changes compiled into a list bypass the
// records here.
void gl_call_list(GLuint list)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.draws;
    glCallList(list);
}

void gl_clear(GLbitfield mask)
{
    draw_batch_flush();
    draw_damage_before_window_draw();
    ++state().counts.clears;
    glClear(mask);
}

void gl_bind_framebuffer(GLenum target, GLuint framebuffer)
{
    draw_batch_flush();
    // GL_FRAMEBUFFER binds both the draw and the read side, so only a pure read bind leaves the
    // record alone. Starting from 0, binding 3, 3 and 0 counts two switches.
    if (target != GL_READ_FRAMEBUFFER) {
        GLuint &bound = state().draw_framebuffer;
        if (bound != framebuffer)
            ++state().counts.target_switches;
        bound = framebuffer;
    }
    glBindFramebuffer(target, framebuffer);
}

void gl_before_read()
{
    draw_batch_flush();
    draw_damage_before_window_read();
}

// --- main context

void gl_set_main_context(std::function<bool()> is_current, std::function<void()> make_current)
{
    state().main_is_current = std::move(is_current);
    state().main_make_current = std::move(make_current);
}

void gl_activate_main_context()
{
    const gl_state &s = state();
    // Both functions are tested first because calling an empty std::function throws; without a
    // main canvas this does nothing.
    if (s.main_is_current && s.main_make_current && !s.main_is_current())
        s.main_make_current();
}

// The setters go on recording while caching is off, so it can be switched back on without
// relearning anything from GL.
void gl_set_state_caching(bool on) { state().caching = on; }
bool gl_state_caching() { return state().caching; }
