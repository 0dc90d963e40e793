/*
 * A large, constantly changing picture is shrunk into a pool texture that changes only at
 * intervals. follow decides whether a new copy is due and draws it with kro_draw_unit_pass; shown
 * hands out the result with the number of copies as its version. Both share the texture, which
 * release returns to the pool.
 */
#include "media/kro_previewcopy.h"

#include <GL/glew.h>

#include "core/kro_drawbatch.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "media/kro_texturepool.h"

void kro_draw_unit_pass(FramebufferObject &framebuffer, unsigned target, int width, int height,
                        const std::function<void()> &draw)
{
    gl_viewport_guard viewport;
    gl_capability_guard no_scissor(GL_SCISSOR_TEST, false);
    gl_capability_guard no_blend(GL_BLEND, false);
    gl_capability_guard no_depth(GL_DEPTH_TEST, false);
    gl_push_identity_matrices();
    framebuffer.bind();
    framebuffer.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    gl_set_viewport(0, 0, width, height);
    gl_matrix_mode_projection();
    gl_ortho(0, 1, 0, 1, -1, 1);
    gl_matrix_mode_texture();
    gl_load_identity();
    // draw() starts with the modelview matrix selected and all three matrices set up; the guards
    // restore their state only after the matrices are popped.
    gl_matrix_mode_modelview();
    draw();
    fbo_reset_bind_stack();
    gl_pop_identity_matrices();
}

kro_previewcopy::kro_previewcopy() = default;

kro_previewcopy::~kro_previewcopy()
{
    release();
}

void kro_previewcopy::release()
{
    if (texture)
        texture_pool().release_texture(texture);
    texture = 0;
    copy_width = copy_height = 0;
    turn = -1;
}

void kro_previewcopy::follow(unsigned picture, int width, int height, long key)
{
    if (picture == 0 || width <= 0 || height <= 0)
        return;
    int w = width, h = height;
    // 1920x1080 becomes 960x540, 480x270 and then 240x135. Rounding up keeps the height from
    // reaching 0; only the width is limited.
    while (w > widest) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    // Dividing the clock itself, not the time since the last copy, keeps all instances in step:
    // 1399 ms is turn 6, 1400 ms turn 7.
    const long now = long(show_clock_ms64.load() / period_ms);
    if (texture && now == turn && key == copied_key && w == copy_width && h == copy_height)
        return;
    if (!texture || w != copy_width || h != copy_height) {
        release();
        texture =
            texture_pool().acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
        copy_width = w;
        copy_height = h;
    }
    // This must follow release(), which sets turn to -1.
    turn = now;
    copied_key = key;
    if (!framebuffer)
        framebuffer.reset(new FramebufferObject);
    kro_draw_unit_pass(*framebuffer, texture, w, h, [picture] {
        const t_rgba colour = gl_get_color();
        // White keeps the caller's current colour from tinting the copy.
        gl_set_color(1, 1, 1, 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, picture);
        {
            gl_capability_guard texturing(GL_TEXTURE_2D, true);
            gl_draw_fan_multitex(1, 1.0f, 1.0f, 0.0f, 1.0f);
        }
        gl_set_color(colour);
    });
    glBindTexture(GL_TEXTURE_2D, 0);
    ++copies;
}

unsigned kro_previewcopy::shown(unsigned fallback) const
{
    if (!texture)
        return fallback;
    // An unchanged number between copies marks the preview as undamaged.
    draw_damage_texture_version(texture, uint64_t(copies));
    return texture;
}
