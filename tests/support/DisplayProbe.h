#pragma once

#include <functional>
#include <optional>
#include <string>

/** Looks at an X display from outside, through a connection of its own, as a window
    manager or a user's tools see it: a program's windows, where they are, their
    frames and hints; and asks a window to close as a window manager's close button does.

    The process's X error handler is replaced while a probe exists (a window that goes
    while it is asked about is no error of the test) and comes back afterwards.

    Threading: the test's thread.
*/
class DisplayProbe
{
public:
    struct Box
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator== (const Box& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    struct Frame
    {
        int left = 0, right = 0, top = 0, bottom = 0;
    };

    /** Connects to the named display; "" is the one in DISPLAY. */
    explicit DisplayProbe (const std::string& displayName = {});
    ~DisplayProbe();

    bool isConnected() const noexcept { return display != nullptr; }

    /** Makes the atoms that JUCE reads without making (see WindowManagerAtoms): a bare
        server has none until some client makes them. */
    void makeWindowManagerAtoms();

    /** Whether a window manager runs and announces itself. */
    bool windowManagerRuns();

    /** Shows a window of its own and waits until a window manager has framed it: a
        window manager announces itself before it takes new windows in. */
    bool waitUntilWindowManagerFramesWindows (int timeoutMs = 20000);

    /** The top-level client window that the process shows with this title, 0 if none. */
    unsigned long findWindow (int pid, const std::string& title);

    /** The window's own area in root coordinates, without any frame; nothing once the
        window is gone or while it is not mapped. */
    std::optional<Box> clientBox (unsigned long window);

    /** The frame that the window manager reports around the window, if any. */
    std::optional<Frame> frameExtents (unsigned long window);

    /** A text property of the window ("" when it has none). */
    std::string textProperty (unsigned long window, const char* name);

    /** Asks the window's program to close it, as a window manager's close button does. */
    void requestClose (unsigned long window);

    /** Waits for X events (or the time to run out) until `done` holds; the final `done`.
        Without JUCE's message loop: for windows of other processes. */
    bool waitFor (const std::function<bool()>& done, int timeoutMs = 20000);

    DisplayProbe (const DisplayProbe&) = delete;
    DisplayProbe& operator= (const DisplayProbe&) = delete;

private:
    void* display = nullptr;
    void* previousErrorHandler = nullptr;
};
