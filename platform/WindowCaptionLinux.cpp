// JUCE's own X connection and its loaded X functions: the hint must go through the
// connection that owns the window, and a move must release the pointer grab that
// this connection holds from the button press. The define has to come before the
// first JUCE GUI header of this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/WindowCaption.h"

#include <cstring>
#include <optional>

namespace
{
using juce::X11Symbols;
using juce::XWindowSystemUtilities::Atoms;
using juce::XWindowSystemUtilities::GetXProperty;
using juce::XWindowSystemUtilities::ScopedXLock;

::Display* juceDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();

    if (system == nullptr || ! system->isX11Available())
        return nullptr;

    return system->getDisplay();
}

::Window rootWindow (::Display* display)
{
    auto* x = X11Symbols::getInstance();
    return x->xRootWindow (display, x->xDefaultScreen (display));
}

std::optional<::Window> windowProperty (::Display* display, ::Window window, Atom property)
{
    GetXProperty prop (display, window, property, 0, 1, false, XA_WINDOW);

    if (! prop.success || prop.actualType != XA_WINDOW || prop.actualFormat != 32 || prop.numItems != 1)
        return std::nullopt;

    unsigned long value = 0;
    std::memcpy (&value, prop.data, sizeof (value));
    return (::Window) value;
}

/*  A window manager that follows the desktop conventions names a check window on the
    root that names itself again; a name left behind by one that has gone does not. */
bool windowManagerAnnounced (::Display* display)
{
    const auto check = Atoms::getIfExists (display, "_NET_SUPPORTING_WM_CHECK");

    if (check == None)
        return false;

    const auto named = windowProperty (display, rootWindow (display), check);
    return named.has_value() && *named != 0 && windowProperty (display, *named, check) == named;
}

bool windowManagerSupports (::Display* display, const char* name)
{
    const auto supported = Atoms::getIfExists (display, "_NET_SUPPORTED");
    const auto wanted = Atoms::getIfExists (display, name);

    if (supported == None || wanted == None)
        return false;

    // The list is a few hundred atoms at most; more is not read.
    constexpr long maximumAtoms = 4096;
    GetXProperty prop (display, rootWindow (display), supported, 0, maximumAtoms, false, XA_ATOM);

    if (! prop.success || prop.actualType != XA_ATOM || prop.actualFormat != 32)
        return false;

    for (unsigned long i = 0; i < prop.numItems; ++i)
    {
        unsigned long atom = 0;
        std::memcpy (&atom, prop.data + i * sizeof (atom), sizeof (atom));

        if (atom == wanted)
            return true;
    }

    return false;
}
::Window windowOf (void* nativeWindow)
{
    return (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
}

/*  The framework lets the window manager maximise only windows with a maximise
    button. A window that maximises from its own caption strip keeps the buttons it
    shows and gets the permission alone. */
void allowMaximising (::Display* display, ::Window window)
{
    constexpr unsigned long hintsFunctions = 1, functionAll = 1, functionMaximise = 0x10;
    constexpr long hintCount = 5;

    const auto motif = Atoms::getIfExists (display, "_MOTIF_WM_HINTS");

    if (motif == None)
        return;

    unsigned long hints[hintCount] {};

    {
        GetXProperty prop (display, window, motif, 0, hintCount, false, motif);

        if (! prop.success || prop.actualFormat != 32 || prop.numItems != (unsigned long) hintCount)
            return;

        std::memcpy (hints, prop.data, sizeof (hints));
    }

    if ((hints[0] & hintsFunctions) == 0 || (hints[1] & (functionAll | functionMaximise)) != 0)
        return;

    hints[1] |= functionMaximise;
    X11Symbols::getInstance()->xChangeProperty (display, window, motif, motif, 32, PropModeReplace,
                                                reinterpret_cast<const unsigned char*> (hints), (int) hintCount);
}

/*  Requests to the window manager go to the root window, where it listens. */
void sendToWindowManager (::Display* display, XEvent& event)
{
    auto* x = X11Symbols::getInstance();
    x->xSendEvent (display, rootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    x->xFlush (display);
}
} // namespace

bool WindowCaption::setCaption (void* nativeWindow, juce::Colour, bool dark)
{
    // The window manager draws the caption in its own colours; only the theme
    // variant can be asked for.
    auto* display = juceDisplay();

    if (display == nullptr || nativeWindow == nullptr)
        return false;

    const ScopedXLock lock;
    auto* x = X11Symbols::getInstance();
    const auto window = windowOf (nativeWindow);
    const auto hint = Atoms::getCreating (display, "_GTK_THEME_VARIANT");
    const auto utf8 = Atoms::getCreating (display, "UTF8_STRING");
    const char* variant = dark ? "dark" : "light";

    x->xChangeProperty (display, window, hint, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*> (variant), (int) std::strlen (variant));
    x->xFlush (display);
    return true;
}

bool WindowCaption::setDarkTheme (void* nativeWindow, bool dark)
{
    return setCaption (nativeWindow, juce::Colour (dark ? 0xff171717 : 0xfff3f3f3), dark);
}

bool WindowCaption::windowManagerRuns()
{
    auto* display = juceDisplay();

    if (display == nullptr)
        return false;

    const ScopedXLock lock;
    return windowManagerAnnounced (display);
}

bool WindowCaption::windowManagerCanMove()
{
    auto* display = juceDisplay();

    if (display == nullptr)
        return false;

    const ScopedXLock lock;
    return windowManagerAnnounced (display) && windowManagerSupports (display, "_NET_WM_MOVERESIZE");
}

bool WindowCaption::isMaximised (void* nativeWindow)
{
    auto* display = juceDisplay();

    if (display == nullptr || nativeWindow == nullptr)
        return false;

    const ScopedXLock lock;
    const auto state = Atoms::getIfExists (display, "_NET_WM_STATE");
    const auto vertical = Atoms::getIfExists (display, "_NET_WM_STATE_MAXIMIZED_VERT");
    const auto horizontal = Atoms::getIfExists (display, "_NET_WM_STATE_MAXIMIZED_HORZ");

    if (state == None || vertical == None || horizontal == None)
        return false;

    // A window has a handful of states; more is not read.
    constexpr long maximumStates = 64;
    GetXProperty prop (display, windowOf (nativeWindow), state, 0, maximumStates, false, XA_ATOM);

    if (! prop.success || prop.actualType != XA_ATOM || prop.actualFormat != 32)
        return false;

    bool hasVertical = false, hasHorizontal = false;

    for (unsigned long i = 0; i < prop.numItems; ++i)
    {
        unsigned long atom = 0;
        std::memcpy (&atom, prop.data + i * sizeof (atom), sizeof (atom));
        hasVertical = hasVertical || atom == vertical;
        hasHorizontal = hasHorizontal || atom == horizontal;
    }

    return hasVertical && hasHorizontal;
}

bool WindowCaption::setMaximised (void* nativeWindow, bool maximised)
{
    if (nativeWindow == nullptr || ! windowManagerRuns())
        return false;

    auto* display = juceDisplay();
    const ScopedXLock lock;

    if (maximised)
        allowMaximising (display, windowOf (nativeWindow));

    constexpr long remove = 0, add = 1, sourceApplication = 1;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowOf (nativeWindow);
    event.xclient.message_type = Atoms::getCreating (display, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = maximised ? add : remove;
    event.xclient.data.l[1] = (long) Atoms::getCreating (display, "_NET_WM_STATE_MAXIMIZED_VERT");
    event.xclient.data.l[2] = (long) Atoms::getCreating (display, "_NET_WM_STATE_MAXIMIZED_HORZ");
    event.xclient.data.l[3] = sourceApplication;
    sendToWindowManager (display, event);
    return true;
}

bool WindowCaption::beginWindowManagerMove (void* nativeWindow, juce::Point<int> screenPosition, int button)
{
    if (nativeWindow == nullptr || ! windowManagerCanMove())
        return false;

    auto* display = juceDisplay();
    const ScopedXLock lock;
    auto* x = X11Symbols::getInstance();

    constexpr long moveDirection = 8;      // _NET_WM_MOVERESIZE_MOVE
    constexpr long sourceApplication = 1; // a normal application, not a pager

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowOf (nativeWindow);
    event.xclient.message_type = Atoms::getCreating (display, "_NET_WM_MOVERESIZE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = screenPosition.x;
    event.xclient.data.l[1] = screenPosition.y;
    event.xclient.data.l[2] = moveDirection;
    event.xclient.data.l[3] = button;
    event.xclient.data.l[4] = sourceApplication;

    // The window manager can only take the pointer once our press no longer holds it.
    x->xUngrabPointer (display, CurrentTime);
    sendToWindowManager (display, event);
    return true;
}
