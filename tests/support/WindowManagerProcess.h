#pragma once

#include "tests/support/ChildProgram.h"

#include <memory>
#include <string>

class DisplayProbe;

/** A window manager (openbox, from Debian) on a display for the life of the object:
    started, waited for until it frames new windows, and stopped and waited for at the
    end, so none is ever left running.

    A window manager changes every window on its display: on the display that tests
    share, only tests that run alone may start one.

    Threading: the test's thread.
*/
class WindowManagerProcess
{
public:
    /** Starts it on the named display, watched through `probe` (on the same display);
        check isRunning() afterwards. Its output goes to `logFile`. */
    WindowManagerProcess (const std::string& displayName, DisplayProbe& probe, const std::string& logFile);
    ~WindowManagerProcess();

    bool isRunning() const noexcept { return running; }

private:
    DisplayProbe& probe;
    std::unique_ptr<ChildProgram> program;
    bool running = false;
};
