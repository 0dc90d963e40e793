#include "effects/kro_render.h"

#include <GL/glew.h>

kro_render *global_render = nullptr;
kro_render_hooks render_hooks;

void kro_render::render_frame()
{
    if (render_hooks.render_tracks)
        render_hooks.render_tracks();
}

void kro_render::bind_output_texture()
{
    glBindTexture(GL_TEXTURE_2D, 0);
}
