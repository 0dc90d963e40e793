/*
 * Works out how old the current back buffer's picture is, from the GLX extension string and the
 * drawable's attributes. What the drawable supports is kept in statics and asked again when
 * another drawable becomes current; the age itself is queried on each call that needs it.
 */
#include "app/kro_glxwindow.h"

#include <cstring>

#include <GL/glew.h>
#include <GL/glx.h>

#ifndef GLX_BACK_BUFFER_AGE_EXT
#define GLX_BACK_BUFFER_AGE_EXT 0x20F4
#endif

namespace {

bool has_extension(Display *display, const char *name)
{
    const char *extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    return extensions && std::strstr(extensions, name);
}

// Whether the drawable's configuration swaps by copying, which keeps the
// back buffer as it was drawn.
bool swap_keeps_back_buffer(Display *display, GLXDrawable drawable)
{
    if (!has_extension(display, "GLX_OML_swap_method"))
        return false;
    unsigned int id = 0;
    glXQueryDrawable(display, drawable, GLX_FBCONFIG_ID, &id);
    // Choosing by the drawable's own configuration id narrows the list to that one configuration,
    // so the first entry is the one to ask.
    const int wanted[] = {GLX_FBCONFIG_ID, int(id), None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
    // Stays 0 when no configuration is found, which reads as "not a copying swap".
    int method = 0;
    if (configs && count > 0)
        glXGetFBConfigAttrib(display, configs[0], glx_swap_method_attribute, &method);
    if (configs)
        XFree(configs);
    return method == glx_swap_copy;
}

}  // namespace

int glx_back_buffer_age()
{
    Display *display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable)
        return 0;
    // Asked once per drawable: asking for an attribute the server does not
    // know is an X error.
    static GLXDrawable asked = 0;
    static bool with_age = false, kept = false;
    if (asked != drawable) {
        with_age = has_extension(display, "GLX_EXT_buffer_age");
        // The swap method matters only without the age extension; with it, the server's own number
        // is used.
        kept = !with_age && swap_keeps_back_buffer(display, drawable);
        asked = drawable;
    }
    if (kept)
        return 1;
    if (!with_age)
        return 0;
    unsigned int age = 0;
    glXQueryDrawable(display, drawable, GLX_BACK_BUFFER_AGE_EXT, &age);
    return int(age);
}

const void *glx_current_context() { return glXGetCurrentContext(); }
