#pragma once
// A GL compatibility context without a window (a GLX pbuffer on the X display
// named by $DISPLAY), for work and tests that draw into framebuffer objects.
#include <memory>
#include <string>

class kro_headless_gl {
public:
    // Throws std::runtime_error when no display or no suitable context exists.
    kro_headless_gl(int width = 256, int height = 256);
    ~kro_headless_gl();
    kro_headless_gl(const kro_headless_gl &) = delete;
    kro_headless_gl &operator=(const kro_headless_gl &) = delete;

    // Makes the context current on the calling thread (and initialises GLEW once).
    void make_current();
    int width() const { return w; }
    // The driver's own entry point of a GL function (also of GL 1.1 ones,
    // which GLEW does not load), for wrappers that count or trace calls.
    static void *proc_address(const char *name);
    int height() const { return h; }

private:
    struct impl;
    std::unique_ptr<impl> p;
    int w, h;
};
