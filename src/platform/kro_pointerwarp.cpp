/*
 * Opens a display connection of its own, warps relative to the root window and syncs before
 * closing.
 */
#include "platform/kro_pointerwarp.h"

#include <X11/Xlib.h>

bool kro_warp_pointer(int x, int y)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
