#pragma once

#include <juce_graphics/juce_graphics.h>

/** The caption of a top-level window: its colours for the dark or the light theme, and
    the move that a drag on it starts.

    On X11 the window manager draws the caption and takes no colours from us; the one
    thing an application can ask for is the dark or light variant of the window
    manager's theme (the "_GTK_THEME_VARIANT" hint), which window managers that draw
    with GTK themes honour and others ignore. A move goes to the window manager
    ("_NET_WM_MOVERESIZE") when one runs that offers it.

    Threading: message thread.
*/
class WindowCaption
{
public:
    /** Colours the caption of a top-level native window (a platform window handle)
        for the theme: `caption` where the platform lets an application choose the
        colour, and the dark or light hint. True when the hint was set on the window;
        false when the platform offers no way to (the window keeps the colours it has). */
    static bool setCaption (void* nativeWindow, juce::Colour caption, bool dark);

    /** The editor's theme colours: a dark (171717) or light (F3F3F3) caption. */
    static bool setDarkTheme (void* nativeWindow, bool dark);

    /** Whether a window manager runs (and announces itself as the desktop's
        conventions ask). */
    static bool windowManagerRuns();

    /** Whether a window manager runs that moves windows on request. */
    static bool windowManagerCanMove();

    /** Whether the window manager shows the window maximised. */
    static bool isMaximised (void* nativeWindow);

    /** Asks the window manager to maximise the window or to restore it. False, with
        nothing done, when no window manager runs. */
    static bool setMaximised (void* nativeWindow, bool maximised);

    /** Hands the move of a top-level native window to the window manager, as a drag
        on its caption that began at `screenPosition` (physical pixels) with the given
        mouse button (1 = left) does. The pointer must be down; the window manager then
        follows it until release. False, with nothing done, when no window manager can
        move windows; the caller then moves the window itself. */
    static bool beginWindowManagerMove (void* nativeWindow, juce::Point<int> screenPosition, int button);
};
