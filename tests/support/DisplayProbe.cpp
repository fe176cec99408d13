#include "tests/support/DisplayProbe.h"

#include "tests/support/WindowManagerAtoms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
Display* asDisplay (void* d) { return static_cast<Display*> (d); }

int ignoreErrors (Display*, XErrorEvent*) { return 0; }

std::vector<unsigned long> cardinals (Display* d, Window w, const char* atomName, long count)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;

    if (XGetWindowProperty (d, w, XInternAtom (d, atomName, False), 0, count, False, AnyPropertyType,
                            &type, &format, &items, &left, &data) == Success && data != nullptr)
    {
        if (format == 32)
        {
            const auto* v = reinterpret_cast<const unsigned long*> (data);
            values.assign (v, v + items);
        }

        XFree (data);
    }

    return values;
}

std::optional<unsigned long> cardinal (Display* d, Window w, const char* atomName)
{
    const auto values = cardinals (d, w, atomName, 1);
    return values.empty() ? std::nullopt : std::optional<unsigned long> (values[0]);
}

void visitWindows (Display* d, Window parent, int depth, const std::function<void (Window)>& visit)
{
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;

    // Clients sit at most a few levels down, inside their window manager's frames.
    if (depth > 3 || ! XQueryTree (d, parent, &root, &parentOut, &children, &count))
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        visit (children[i]);
        visitWindows (d, children[i], depth + 1, visit);
    }

    if (children != nullptr)
        XFree (children);
}
} // namespace

DisplayProbe::DisplayProbe (const std::string& displayName)
{
    display = XOpenDisplay (displayName.empty() ? nullptr : displayName.c_str());

    if (display == nullptr)
        return;

    previousErrorHandler = reinterpret_cast<void*> (XSetErrorHandler (ignoreErrors));
    XSelectInput (asDisplay (display), DefaultRootWindow (asDisplay (display)), SubstructureNotifyMask | PropertyChangeMask);
    XSync (asDisplay (display), False);
}

DisplayProbe::~DisplayProbe()
{
    if (display == nullptr)
        return;

    XCloseDisplay (asDisplay (display));
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousErrorHandler));
}

void DisplayProbe::makeWindowManagerAtoms()
{
    for (auto* atom : WindowManagerAtoms::names())
        XInternAtom (asDisplay (display), atom, False);

    XSync (asDisplay (display), False);
}

bool DisplayProbe::windowManagerRuns()
{
    auto* d = asDisplay (display);
    const auto check = cardinal (d, DefaultRootWindow (d), "_NET_SUPPORTING_WM_CHECK");
    return check.has_value() && cardinal (d, (Window) *check, "_NET_SUPPORTING_WM_CHECK") == check;
}

bool DisplayProbe::waitUntilWindowManagerFramesWindows (int timeoutMs)
{
    auto* d = asDisplay (display);
    const auto root = DefaultRootWindow (d);
    const auto window = XCreateSimpleWindow (d, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput (d, window, StructureNotifyMask | PropertyChangeMask);

    const auto framed = [&]
    {
        Window rootOut = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (! XQueryTree (d, window, &rootOut, &parent, &children, &count))
            return false;

        if (children != nullptr)
            XFree (children);

        return parent != root && frameExtents (window).has_value();
    };

    // A map that reaches the server before the window manager listens for maps is
    // granted without it, and the window stays unframed: shown again, it is asked for.
    constexpr int attemptMs = 500;
    bool done = false;

    for (int waited = 0; waited < timeoutMs && ! done; waited += attemptMs)
    {
        XMapWindow (d, window);
        XFlush (d);
        done = waitFor (framed, attemptMs);

        if (! done)
        {
            XUnmapWindow (d, window);
            XSync (d, False);
        }
    }

    XDestroyWindow (d, window);
    XSync (d, False);
    return done;
}

unsigned long DisplayProbe::findWindow (int pid, const std::string& title)
{
    auto* d = asDisplay (display);
    unsigned long found = 0;

    visitWindows (d, DefaultRootWindow (d), 0, [&] (Window w)
    {
        if (found == 0 && cardinal (d, w, "_NET_WM_PID") == (unsigned long) pid && textProperty (w, "WM_NAME") == title)
            found = w;
    });

    if (found != 0)
        XSelectInput (d, found, StructureNotifyMask | PropertyChangeMask);

    return found;
}

std::optional<DisplayProbe::Box> DisplayProbe::clientBox (unsigned long window)
{
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};

    if (! XGetWindowAttributes (d, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;

    int x = 0, y = 0;
    Window child = 0;

    if (! XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child))
        return std::nullopt;

    return Box { x, y, attributes.width, attributes.height };
}

std::optional<DisplayProbe::Frame> DisplayProbe::frameExtents (unsigned long window)
{
    const auto values = cardinals (asDisplay (display), window, "_NET_FRAME_EXTENTS", 4);

    if (values.size() != 4)
        return std::nullopt;

    return Frame { (int) values[0], (int) values[1], (int) values[2], (int) values[3] };
}

std::string DisplayProbe::textProperty (unsigned long window, const char* name)
{
    auto* d = asDisplay (display);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (d, window, XInternAtom (d, name, False), 0, 1024, False, AnyPropertyType,
                            &type, &format, &items, &left, &data) != Success || data == nullptr)
        return {};

    std::string text (reinterpret_cast<const char*> (data), format == 8 ? items : 0);
    XFree (data);
    return text;
}

void DisplayProbe::requestClose (unsigned long window)
{
    auto* d = asDisplay (display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, window, False, NoEventMask, &event);
    XFlush (d);
}

bool DisplayProbe::waitFor (const std::function<bool()>& done, int timeoutMs)
{
    auto* d = asDisplay (display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        // Whatever arrived has been looked at by `done`; wait for the next change.
        while (XPending (d) > 0)
        {
            XEvent event;
            XNextEvent (d, &event);
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return done();

        // Changes of windows not selected for yet (a client inside a frame that is
        // still being made) send nothing here: look again at least this often.
        constexpr long recheckMs = 50;
        pollfd p { ConnectionNumber (d), POLLIN, 0 };
        poll (&p, 1, (int) std::min (left, recheckMs));
    }

    return true;
}
