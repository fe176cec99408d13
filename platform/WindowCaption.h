#pragma once

/** The colours of a top-level window's caption and border, for the dark or the light
    theme, set through the window manager of platforms that let an application choose
    them.

    Where the window manager draws its own decorations (X11 here) there is nothing to
    set: the call does nothing and reports false, and the window keeps the colours the
    window manager gives it.

    Threading: message thread.
*/
class WindowCaption
{
public:
    /** Colours the caption of the native window (a platform window handle). False when
        the platform offers no way to, or refused. */
    static bool setDarkTheme (void* nativeWindow, bool dark);
};
