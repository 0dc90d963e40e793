#include "effects/kro_render.h"

#include <GL/glew.h>

kro_render *global_render = nullptr;

void kro_render::bind_output_texture()
{
    glBindTexture(GL_TEXTURE_2D, 0);
}
