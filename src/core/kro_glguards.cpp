#include "core/kro_glguards.h"

#include "core/kro_drawbatch.h"
#include "core/kro_framestate.h"
#include "core/kro_rect.h"

gl_capability_guard::gl_capability_guard(GLenum cap, bool on) : cap(cap), previous(gl_set_capability(cap, on)) {}

gl_capability_guard::~gl_capability_guard() { gl_set_capability(cap, previous); }

gl_scissor_guard::gl_scissor_guard()
    : was_on(gl_scissor_enabled()), saved(was_on ? gl_get_scissor_rect() : gl_box{0.0f, 0.0f, 0.0f, 0.0f})
{
}

gl_scissor_guard::gl_scissor_guard(float x0, float y0, float x1, float y1) : gl_scissor_guard()
{
    gl_box narrowed;
    if (was_on) {
        t_rect i = gl_get_scissor_corners().intersection(t_rect(x0, y0, x1, y1));
        narrowed = gl_box{i.x0, i.y0, i.x1 - i.x0, i.y1 - i.y0};
    } else {
        gl_enable_scissor_counted();
        narrowed = gl_box{x0, y0, x1 - x0, y1 - y0};
    }
    gl_set_scissor(narrowed);
}

gl_scissor_guard::~gl_scissor_guard()
{
    if (was_on) {
        gl_enable_scissor_counted();
        gl_set_scissor(saved);
    } else {
        gl_disable_scissor_counted();
        gl_set_scissor(gl_box{0.0f, 0.0f, static_cast<float>(canvas_width), static_cast<float>(canvas_height)});
    }
}

gl_viewport_guard::gl_viewport_guard() : saved(gl_get_viewport()) {}

gl_viewport_guard::~gl_viewport_guard()
{
    gl_set_viewport(static_cast<int>(saved.x), static_cast<int>(saved.y), static_cast<int>(saved.width),
                    static_cast<int>(saved.height));
}

gl_attrib_guard::gl_attrib_guard() : saved(gl_save_caches()), batch_epoch(draw_batch_epoch())
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
}

gl_attrib_guard::~gl_attrib_guard()
{
    // After a state change inside the guard, what was queued since is drawn
    // before the pop takes that state away. Without one the queue's state is
    // the one the pop restores.
    if (draw_batch_epoch() != batch_epoch)
        draw_batch_flush();
    glPopAttrib();
    // glPopAttrib put enables, colour, viewport, scissor and matrix mode back
    // as they were at the push; the caches must follow or they lie from here on.
    gl_restore_caches(saved);
    glUseProgram(0);
    gl_set_color(col_attrib_reset);
    gl_reset_texture_units();
    gl_disable_scissor_counted();
    gl_set_scissor(gl_box{0.0f, 0.0f, static_cast<float>(canvas_width), static_cast<float>(canvas_height)});
    gl_matrix_mode_modelview();
    gl_load_identity();
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
}

int gl_context_guard::nesting = 0;

gl_context_guard::gl_context_guard()
{
    ++nesting;
    gl_activate_main_context();
}

gl_context_guard::~gl_context_guard() { --nesting; }
