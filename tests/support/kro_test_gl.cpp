/*
 * Lends the GL tests of a program one headless context, with helpers to make and read small
 * textures. The first call of shared_gl opens the context, and later calls make that same one
 * current and set the viewport again. A test environment registered with gtest closes it. The
 * texture helpers call GL directly, so a context must be current before them.
 */
#include "kro_test_gl.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_glstate.h"

namespace {

// The test screen's size (see the Makefile's X server).
constexpr int surface_width = 1920;
constexpr int surface_height = 1080;

std::unique_ptr<kro_headless_gl> context;

class gl_environment : public ::testing::Environment {
public:
    // Does nothing when no test asked for the context. Gtest owns the registered object and
    // deletes it.
    void TearDown() override { context.reset(); }
};

::testing::Environment *const gl_teardown = ::testing::AddGlobalTestEnvironment(new gl_environment);

}  // namespace

namespace kro_test {

kro_headless_gl &shared_gl(int width, int height)
{
    if (!context) {
        // Mesa's own disk cache defers compiling to the link and then reads
        // freed memory on sources that do not compile (seen under
        // AddressSanitizer); the tests want every compile to be real anyway.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        context = std::make_unique<kro_headless_gl>(surface_width, surface_height);
    }
    context->make_current();
    gl_set_viewport(0, 0, width, height);
    return *context;
}

std::vector<int> texel(GLuint texture, int x, int y)
{
    int w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    // At a pack alignment of 8, rows of an odd width would be padded and outgrow the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (x < 0 || y < 0 || x >= w || y >= h)
        return {};
    // Four bytes per texel: (2, 1) in a texture 4 wide starts at (1 * 4 + 2) * 4 = 24.
    const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

GLuint rgba_texture(int w, int h, const std::vector<unsigned char> &rgba)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter needs mipmaps; with only level 0 the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

GLuint solid_texture(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    return rgba_texture(w, h, pixels);
}

}  // namespace kro_test
