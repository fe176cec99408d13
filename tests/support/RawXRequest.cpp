#include "tests/support/RawXRequest.h"

// JUCE's X connection, for a request made where JUCE makes its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <chrono>
#include <vector>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h> // the resource mask
#undef min
#undef max

namespace
{
Display* asDisplay (void* d) { return static_cast<Display*> (d); }

Window makeWindow (Display* display, Window parent)
{
    const auto window = XCreateSimpleWindow (display, parent != 0 ? parent : DefaultRootWindow (display),
                                             0, 0, 200, 100, 0, 0, 0);
    XMapWindow (display, window);
    XSync (display, False);
    return window;
}
} // namespace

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

bool makeXRequestOnJuceConnection (unsigned long window)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    // What JUCE does with the window that has the input focus: walk up from it.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (juce::X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);

    juce::X11Symbols::getInstance()->xSync (display, False);
    return true;
}

unsigned long unusedXIdOfClientOf (unsigned long window)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return 0;

    const auto mask = display->resource_mask;
    XCloseDisplay (display);
    return (window & ~mask) | mask;
}

unsigned long parentOfXWindow (unsigned long window)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return 0;

    // A window that is gone answers with BadWindow, which must not end the test.
    const auto previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const auto found = XQueryTree (display, window, &root, &parent, &children, &count) != 0;

    if (children != nullptr)
        XFree (children);

    XSync (display, False);
    XSetErrorHandler (previous);
    XCloseDisplay (display);
    return found ? parent : 0;
}

//==============================================================================
TestXWindow::TestXWindow (unsigned long parent)
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    window = makeWindow (asDisplay (display), parent);
    ownParent = parent != 0 ? parent : DefaultRootWindow (asDisplay (display));
}

TestXWindow::TestXWindow (void* d, unsigned long parent, unsigned long w)
    : display (d), ownParent (parent), window (w)
{
}

std::unique_ptr<TestXWindow> TestXWindow::withIdOfEndedClient (unsigned long id, int timeoutMs)
{
    // The parent comes from a client of its own, so that every id of the taker is free
    // for the window.
    auto parent = std::make_unique<TestXWindow>();

    if (! parent->isValid())
        return {};

    // The server gives each new client the lowest free client slot, so connections
    // that got another slot are held while trying (a few, to leave room for others).
    std::vector<Display*> held;
    std::unique_ptr<TestXWindow> result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (result == nullptr && std::chrono::steady_clock::now() < end)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            break;

        // A client's ids share the bits above its resource mask, which is far wider than
        // the few ids a client gives out first.
        const auto first = XAllocID (display);

        if ((first & ~0xffffUL) != (id & ~0xffffUL) || first > id)
        {
            held.push_back (display);

            if (held.size() >= 8)
            {
                for (auto* h : held)
                    XCloseDisplay (h);

                held.clear();
            }

            continue;
        }

        // Ids are given out in order; the one wanted lies a few steps ahead.
        for (int i = 0; i < 256 && result == nullptr; ++i)
        {
            const auto window = XCreateSimpleWindow (display, parent->getId(), 0, 0, 200, 100, 0, 0, 0);

            if (window == id)
            {
                XMapWindow (display, window);
                XSync (display, False);
                result.reset (new TestXWindow (display, parent->getId(), window));
                result->parentWindow = std::move (parent);
            }
            else if (window > id)
            {
                break;
            }
        }

        if (result == nullptr)
            XCloseDisplay (display);

        break;
    }

    for (auto* h : held)
        XCloseDisplay (h);

    return result;
}

TestXWindow::~TestXWindow()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

bool TestXWindow::isMapped() const
{
    if (display == nullptr || window == 0)
        return false;

    XWindowAttributes attributes {};
    return XGetWindowAttributes (asDisplay (display), window, &attributes) != 0 && attributes.map_state != IsUnmapped;
}

void TestXWindow::destroyWindow()
{
    if (display == nullptr || window == 0)
        return;

    XDestroyWindow (asDisplay (display), window);
    XSync (asDisplay (display), False);
    window = 0;
}
