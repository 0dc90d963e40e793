#pragma once
// One headless GL context for every GL test of this program: the state
// layer's caches are process-wide, so all tests must draw in the same context.
#include <cstdlib>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "platform/kro_headless_gl.h"

namespace kro_test {

// Made by the first GL test, destroyed after the last one, while the
// process is still whole (not by exit handlers racing the driver's threads).
inline kro_headless_gl *&shared_gl_instance()
{
    static kro_headless_gl *gl = nullptr;
    return gl;
}

class shared_gl_environment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete shared_gl_instance();
        shared_gl_instance() = nullptr;
    }
};

inline ::testing::Environment *const shared_gl_teardown =
    ::testing::AddGlobalTestEnvironment(new shared_gl_environment);

inline kro_headless_gl &shared_gl()
{
    kro_headless_gl *&gl = shared_gl_instance();
    if (!gl) {
        // Mesa's own disk cache defers compiling to the link and then reads
        // freed memory on sources that do not compile (seen under
        // AddressSanitizer); the tests want every compile to be real anyway.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        gl = new kro_headless_gl(256, 256);
    }
    gl->make_current();
    return *gl;
}

// An offscreen colour target of its own, bound while the object lives.
class gl_target {
public:
    gl_target(int width, int height) : w(width), h(height)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    ~gl_target()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    gl_target(const gl_target &) = delete;
    gl_target &operator=(const gl_target &) = delete;

    // RGBA bytes of one pixel, y upward.
    std::vector<int> pixel(int x, int y) const
    {
        unsigned char p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

private:
    int w, h;
    GLuint texture = 0, fbo = 0;
    GLint previous = 0;
};

}  // namespace kro_test
