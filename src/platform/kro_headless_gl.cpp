/*
 * Builds a GL context on an off-screen GLX pbuffer and makes it current. The constructor goes from
 * display to configuration to pbuffer and context, and then calls make_current, which also sets up
 * GLEW the first time.
 */
#include "platform/kro_headless_gl.h"

#include <stdexcept>

#include <GL/glew.h>
#include <GL/glx.h>

struct kro_headless_gl::impl {
    Display *display = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXContext context = nullptr;
    bool glew_ready = false;
};

kro_headless_gl::kro_headless_gl(int width, int height) : p(new impl), w(width), h(height)
{
    p->display = XOpenDisplay(nullptr);
    if (!p->display)
        throw std::runtime_error("no X display for a GL context");
    static const int config_attribs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                         GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                                         GLX_DEPTH_SIZE, 24, GLX_X_RENDERABLE, True, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(p->display, DefaultScreen(p->display), config_attribs, &count);
    // From here on a failure closes the display by hand, because the destructor does not run for
    // an object whose constructor throws.
    if (!configs || count == 0) {
        XCloseDisplay(p->display);
        throw std::runtime_error("no pbuffer-capable GLX configuration");
    }
    const int pbuffer_attribs[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
    p->pbuffer = glXCreatePbuffer(p->display, configs[0], pbuffer_attribs);
    p->context = glXCreateNewContext(p->display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    // Frees the array alone; the pbuffer and the context do not need it any more.
    XFree(configs);
    if (!p->pbuffer || !p->context) {
        if (p->context)
            glXDestroyContext(p->display, p->context);
        if (p->pbuffer)
            glXDestroyPbuffer(p->display, p->pbuffer);
        XCloseDisplay(p->display);
        throw std::runtime_error("cannot create a headless GL context");
    }
    make_current();
}

kro_headless_gl::~kro_headless_gl()
{
    // The context is detached first: GLX puts off destroying a context while it is current.
    glXMakeContextCurrent(p->display, None, None, nullptr);
    glXDestroyContext(p->display, p->context);
    glXDestroyPbuffer(p->display, p->pbuffer);
    XCloseDisplay(p->display);
}

void kro_headless_gl::make_current()
{
    if (!glXMakeContextCurrent(p->display, p->pbuffer, p->pbuffer, p->context))
        throw std::runtime_error("cannot make the headless GL context current");
    // GLEW looks up its functions through the current context, so this has to follow the call
    // above.
    if (!p->glew_ready) {
        // Makes GLEW load entry points even when the driver does not list their extension.
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK)
            throw std::runtime_error("GLEW initialisation failed");
        p->glew_ready = true;
    }
}

void *kro_headless_gl::proc_address(const char *name)
{
    // A non-null answer does not prove that the driver supports the function.
    return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}
