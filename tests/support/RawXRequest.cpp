#include "tests/support/RawXRequest.h"

#include <X11/Xlib.h>

bool makeRawXRequestOn (unsigned long window)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XSelectInput (display, window, StructureNotifyMask);
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
