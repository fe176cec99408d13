#include "tests/support/FakePointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
Display* asDisplay (void* d) { return static_cast<Display*> (d); }

// JUCE reads the window manager's atoms once, when it opens the display, without
// creating them; on a display with no window manager (Xvfb) nobody may have made them
// yet, they stay 0 and the first window put on the desktop fails an X request, which
// ends the process.
// Making the atom before main keeps the outcome independent of which test runs first.
// The connection stays open: when its last client leaves, the X server resets and
// forgets its atoms.
bool internWindowManagerAtoms()
{
    if (const char* name = std::getenv ("DISPLAY"); name == nullptr || *name == 0)
        return false;

    auto* d = XOpenDisplay (nullptr);

    if (d == nullptr)
        return false;

    for (auto* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (d, atom, False);

    XSync (d, False);
    return true;
}

[[maybe_unused]] const bool windowManagerAtomsInterned = internWindowManagerAtoms();
} // namespace

FakePointer::FakePointer()
{
    int event = 0, error = 0, major = 0, minor = 0;
    auto* d = XOpenDisplay (nullptr);

    if (d != nullptr && ! XTestQueryExtension (d, &event, &error, &major, &minor))
    {
        XCloseDisplay (d);
        d = nullptr;
    }

    display = d;
}

FakePointer::~FakePointer()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void FakePointer::moveTo (int x, int y)
{
    XTestFakeMotionEvent (asDisplay (display), -1, x, y, CurrentTime);
    XFlush (asDisplay (display));
}

void FakePointer::press()
{
    XTestFakeButtonEvent (asDisplay (display), 1, True, CurrentTime);
    XFlush (asDisplay (display));
}

void FakePointer::release()
{
    XTestFakeButtonEvent (asDisplay (display), 1, False, CurrentTime);
    XFlush (asDisplay (display));
}
