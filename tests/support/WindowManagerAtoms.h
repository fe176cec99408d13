#pragma once

#include <vector>

/** JUCE reads the window manager's atoms once, when it opens the display, without
    creating them. On a display with no window manager (Xvfb) nobody may have made them
    yet: they stay 0 and the first window put on the desktop fails an X request, which
    ends the process. Every test executable that shows windows links
    WindowManagerAtoms.cpp, which makes them before main and holds its connection until
    the process ends: when its last client leaves, the X server resets and forgets its
    atoms, and on a bare Xvfb this connection may be the only one until JUCE opens its
    own. It closes the connection at exit, so the leak checker has nothing to report.
    Nothing to call: this header only documents it. */
class WindowManagerAtoms
{
public:
    /** Whether the atoms were made (false without a display). */
    static bool wereInterned();

    /** The atoms it makes. */
    static const std::vector<const char*>& names();
};
