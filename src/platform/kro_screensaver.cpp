/*
 * Reads and writes the server's screen saver settings, each call over a short-lived display
 * connection of its own.
 */
#include "platform/kro_screensaver.h"

#include <X11/Xlib.h>

bool kro_set_screensaver_timeout(int seconds)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    // XSetScreenSaver replaces all four settings, so the other three are read first and passed
    // back unchanged.
    XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
    XSetScreenSaver(display, seconds < 0 ? 0 : seconds, interval, blanking, exposures);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

int kro_screensaver_timeout()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
    XCloseDisplay(display);
    return timeout;
}
