#pragma once
// The one GL context of a test program. The state layer's caches are
// process-wide, so every GL test of a program draws in the same context; it
// is opened once (opening a display per test is slow and, on a busy X server,
// a needless chance to be refused) and closed after the last test, while the
// process is still whole (not by exit handlers racing the driver's threads).
#include <vector>

#include <GL/glew.h>

#include "platform/kro_headless_gl.h"

namespace kro_test {

// The shared context, current on the calling thread, with a viewport of
// width x height pixels at the bottom left of its surface (set through the
// state layer, so that its record agrees). The surface is as large as the
// test screen: any size a test asks for up to that fits.
kro_headless_gl &shared_gl(int width = 256, int height = 256);

// RGBA of texel (x, y) (rows from the bottom) of a 2D texture's first level;
// empty when it lies outside. Leaves no texture bound.
std::vector<int> texel(GLuint texture, int x, int y);

// A w x h texture of the RGBA bytes (rows from the bottom) with nearest
// filtering; the caller deletes it. Leaves no texture bound.
GLuint rgba_texture(int w, int h, const std::vector<unsigned char> &rgba);
// The same of one opaque colour.
GLuint solid_texture(int w, int h, unsigned char r, unsigned char g, unsigned char b);

// The shared context made current for as long as a fixture holds it.
class gl_context {
public:
    explicit gl_context(int width = 256, int height = 256) : gl(shared_gl(width, height)), w(width), h(height) {}
    gl_context(const gl_context &) = delete;
    gl_context &operator=(const gl_context &) = delete;
    void make_current() { shared_gl(w, h); }
    int width() const { return w; }
    int height() const { return h; }

private:
    kro_headless_gl &gl;
    int w, h;
};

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
