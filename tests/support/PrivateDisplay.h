#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/DisplayProbe.h"
#include "tests/support/WindowManagerProcess.h"

#include <memory>
#include <string>

/** An X server of the test's own (Xvfb, 1920 × 1080), for tests that run a program, and
    perhaps a window manager, on a display that no other test shares.

    Threading: the test's thread.
*/
class PrivateDisplay
{
public:
    /** Starts the server; check isRunning() afterwards. */
    PrivateDisplay();

    /** Stops the window manager and the server, and waits for both. */
    ~PrivateDisplay();

    bool isRunning() const noexcept { return probe != nullptr && probe->isConnected(); }

    /** The DISPLAY value of the server, ":N". */
    const std::string& getName() const noexcept { return name; }

    /** The server's windows as seen from outside. */
    DisplayProbe& getProbe() noexcept { return *probe; }

    /** Starts openbox on the server and waits until it manages the display. */
    bool startWindowManager (const std::string& logFile);

    PrivateDisplay (const PrivateDisplay&) = delete;
    PrivateDisplay& operator= (const PrivateDisplay&) = delete;

private:
    std::unique_ptr<ChildProgram> server;
    std::string name;
    std::unique_ptr<DisplayProbe> probe;
    std::unique_ptr<WindowManagerProcess> windowManager;
};
