/*
 * Sets and reads the swap interval through whichever GLX extension the display lists. The public
 * functions start from the display and context current on the calling thread and pass them to
 * entry_points_for, which looks up the extension functions once and keeps them in a map shared by
 * the threads. The MESA functions are tried first; the EXT ones serve where MESA is missing.
 */
#include "platform/kro_swapcontrol.h"

#include <cstring>
#include <map>
#include <mutex>

#include <GL/glx.h>
#include <GL/glxext.h>

namespace {

struct swap_entry_points {
    bool mesa = false;
    bool ext = false;
    PFNGLXSWAPINTERVALMESAPROC mesa_set = nullptr;
    PFNGLXGETSWAPINTERVALMESAPROC mesa_get = nullptr;
    PFNGLXSWAPINTERVALEXTPROC ext_set = nullptr;
};

// Accepts whole words alone, since one name can begin another: GLX_EXT_swap_control is also found
// inside GLX_EXT_swap_control_tear, where the next character is an underscore and the search goes
// on.
bool has_extension(const char *list, const char *name)
{
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char *at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

template <class T>
T entry_point(const char *name)
{
    return reinterpret_cast<T>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}

// What a display offers, asked once per display and screen.
const swap_entry_points &entry_points_for(Display *display, GLXContext context)
{
    static std::mutex mutex;
    static std::map<std::pair<Display *, int>, swap_entry_points> known;
    // The default screen stands in when the context cannot name its own.
    int screen = DefaultScreen(display);
    glXQueryContext(display, context, GLX_SCREEN, &screen);
    std::lock_guard<std::mutex> guard(mutex);
    auto found = known.find({display, screen});
    if (found != known.end())
        return found->second;
    swap_entry_points points;
    const char *list = glXQueryExtensionsString(display, screen);
    if (has_extension(list, "GLX_MESA_swap_control")) {
        points.mesa_set = entry_point<PFNGLXSWAPINTERVALMESAPROC>("glXSwapIntervalMESA");
        points.mesa_get = entry_point<PFNGLXGETSWAPINTERVALMESAPROC>("glXGetSwapIntervalMESA");
        points.mesa = points.mesa_set && points.mesa_get;
    }
    if (has_extension(list, "GLX_EXT_swap_control")) {
        points.ext_set = entry_point<PFNGLXSWAPINTERVALEXTPROC>("glXSwapIntervalEXT");
        points.ext = points.ext_set != nullptr;
    }
    // The reference stays valid after the lock is released: entries are not removed, and a
    // std::map does not move them when others are added.
    return known.emplace(std::make_pair(display, screen), points).first->second;
}

int swallow_x_error(Display *, XErrorEvent *) { return 0; }

}  // namespace

bool kro_swap_control_available()
{
    Display *display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!display || !context)
        return false;
    const swap_entry_points &points = entry_points_for(display, context);
    return points.mesa || points.ext;
}

bool kro_set_swap_interval(int interval)
{
    Display *display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context || !drawable || interval < 0)
        return false;
    const swap_entry_points &points = entry_points_for(display, context);
    // The MESA function returns 0 for success.
    if (points.mesa)
        return points.mesa_set(unsigned(interval)) == 0;
    if (!points.ext)
        return false;
    // The EXT call raises an X error for a drawable that is not a window; it
    // is asked once per drawable and interval, since catching the error costs
    // a round trip to the server.
    static std::map<std::pair<Display *, GLXDrawable>, int> applied;
    auto found = applied.find({display, drawable});
    if (found != applied.end() && found->second == interval)
        return true;
    // X errors arrive late. The first sync lets those of earlier requests reach the previous
    // handler; the second brings in the one from this call while swallow_x_error is still set, as
    // Xlib's default handler would end the program.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(swallow_x_error);
    points.ext_set(display, drawable, interval);
    XSync(display, False);
    XSetErrorHandler(previous);
    applied[{display, drawable}] = interval;
    return true;
}

int kro_swap_interval()
{
    Display *display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context || !drawable)
        return -1;
    const swap_entry_points &points = entry_points_for(display, context);
    if (points.mesa)
        return points.mesa_get();
    if (!points.ext)
        return -1;
    unsigned value = 0;
    glXQueryDrawable(display, drawable, GLX_SWAP_INTERVAL_EXT, &value);
    return int(value);
}
