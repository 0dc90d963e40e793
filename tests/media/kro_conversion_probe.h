#pragma once
// A medium's picture as the clip shows it: through the conversion effect
// the medium names, read back as RGBA rows from the bottom (GL's order).
// GL thread, with the test's context current.
#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "effects/kro_effectregistry.h"
#include "kro_widget_fixture.h"
#include "media/kro_cached_media.h"

inline std::vector<uint8_t> drawn_through_conversion(kro_effectregistry &registry, kro_cached_media &medium,
                                                     int texture)
{
    probe_widget clip(kro_effect_clip);
    kro_effectuser user;
    user.widget = &clip;
    const int w = medium.get_width(), h = medium.get_height();
    gl_capability_guard no_blend(GL_BLEND, false);
    gl_viewport_guard viewport;
    gl_push_identity_matrices();
    const int output = registry.apply(&medium, texture, medium.conversion_shader_name(), user, w, h);
    fbo_reset_bind_stack();
    gl_pop_identity_matrices();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    glBindTexture(GL_TEXTURE_2D, unsigned(output));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}
