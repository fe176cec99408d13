#include "tests/support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h> // after gtest: its macros (None, Bool) clash with gtest's names

// Windows of later tests need the atoms on the server, not only a note that they were
// made once: a bare X server forgets them whenever its last client has left.
TEST (WindowManagerAtoms, StayOnTheServerWhileTheProcessRuns)
{
    if (! WindowManagerAtoms::wereInterned())
        GTEST_SKIP() << "no display";

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    for (auto* name : WindowManagerAtoms::names())
        EXPECT_NE (XInternAtom (display, name, True), 0u) << name; // 0 is None: not on the server

    XCloseDisplay (display);
}
