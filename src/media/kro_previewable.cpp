#include "media/kro_previewable.h"

#include <GL/glew.h>

#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "media/kro_texturepool.h"

namespace {

int instances = 0;
FramebufferObject *framebuffer = nullptr;

}  // namespace

kro_previewable::kro_previewable()
{
    ++instances;
}

kro_previewable::~kro_previewable()
{
    if (--instances == 0) {
        delete framebuffer;
        framebuffer = nullptr;
    }
    if (texture)
        texture_pool().release_texture(texture);
}

int kro_previewable::instance_count()
{
    return instances;
}

FramebufferObject *kro_previewable::shared_framebuffer()
{
    return framebuffer;
}

unsigned kro_previewable::preview_texture()
{
    if (width == 0 || height == 0)
        return texture_pool().placeholder_rgb();
    if (!texture)
        texture = texture_pool().acquire_texture(width, height, kro_texture_lifetime::kept,
                                                 kro_texture_kind::uncompressed, GL_RGBA);
    return texture;
}

void kro_previewable::render_preview(unsigned source, int w, int h)
{
    if (source == 0 || source == texture_pool().placeholder_rgb() || w <= 0 || h <= 0)
        return;
    if (w != width || h != height) {
        width = w;
        height = h;
        if (texture)
            texture_pool().release_texture(texture);
    }
    if (!framebuffer)
        framebuffer = new FramebufferObject;
    const unsigned target = preview_texture();

    gl_scissor_guard scissor;
    gl_set_capability(GL_SCISSOR_TEST, false);
    gl_capability_guard depth(GL_DEPTH_TEST, false);
    gl_viewport_guard viewport;

    framebuffer->bind();
    framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl_set_viewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The owner's texture matrix (a layer's transform) stays in effect.
    gl_matrix_mode_projection();
    gl_push_matrix();
    gl_load_identity();
    gl_ortho(0, 1, 0, 1, -1, 1);
    gl_matrix_mode_modelview();
    gl_push_matrix();
    gl_load_identity();
    gl_draw_textured_quad(0, 0, 1, 1, 1, 1, source);
    gl_pop_matrix();
    gl_matrix_mode_projection();
    gl_pop_matrix();
    gl_matrix_mode_modelview();
    framebuffer->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
}

void kro_previewable::send_preview(float u_extent, float v_extent)
{
    (void)u_extent;
    (void)v_extent;
    update_preview();
}
