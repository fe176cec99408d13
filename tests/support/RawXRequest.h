#pragma once

#include <memory>

/** Makes one X request on a window by id, on a connection of its own, and waits for
    the server's answer, as embedding code does on a window that may have vanished.
    False when there is no display. */
bool makeRawXRequestOn (unsigned long window);

/** Like makeRawXRequestOn, on JUCE's own X connection (false when it has none). */
bool makeXRequestOnJuceConnection (unsigned long window);

/** An id of the X client that made `window` that it has not given out yet: the
    client's last, as a client gives its ids out from the first on. */
unsigned long unusedXIdOfClientOf (unsigned long window);

/** The parent of a window as the server has it; 0 when there is no such window. */
unsigned long parentOfXWindow (unsigned long window);

/** A window of another X client (another program's, or a host's), made on a connection
    of its own that ends with it.

    Threading: the thread that made it.
*/
class TestXWindow
{
public:
    /** A mapped window of 200 × 100 inside `parent` (the root window when 0); check
        isValid() (false without a display). */
    explicit TestXWindow (unsigned long parent = 0);

    /** A mapped window inside a window of its own whose id is `id`, an id of a client
        that has ended: the server gives a client that has gone's ids to the next one
        that connects. Nothing when the id cannot be had within the time (another
        client took the freed ids first, or the id's client has not ended). */
    static std::unique_ptr<TestXWindow> withIdOfEndedClient (unsigned long id, int timeoutMs);

    ~TestXWindow();

    bool isValid() const noexcept { return window != 0; }
    unsigned long getId() const noexcept { return window; }

    /** The window it was made in. */
    unsigned long getOwnParent() const noexcept { return ownParent; }

    /** Whether the window itself is mapped (its parent may not be). */
    bool isMapped() const;

    /** Destroys the window now; the connection stays until this object goes. */
    void destroyWindow();

private:
    TestXWindow (void* display, unsigned long parent, unsigned long window);

    void* display = nullptr; // Display*
    unsigned long ownParent = 0, window = 0;
    std::unique_ptr<TestXWindow> parentWindow; // when made for it, on a connection of its own
};
