#pragma once

#include <vector>

/** What a host can see of a plug-in's editor on the X display: the windows that other
    X clients than the host made (the module's own copy of the framework has a
    connection of its own, as has a web-view helper), looked up on a connection of this
    object's own, so that the host's connection is not disturbed.

    Threading: the test's (message) thread. */
class PluginWindows
{
public:
    /** hostWindow: any window the host's connection made (its top-level window, say). */
    explicit PluginWindows (unsigned long hostWindow);
    ~PluginWindows();

    bool hasDisplay() const noexcept { return display != nullptr; }

    struct Window
    {
        unsigned long id;
        int width, height;
    };

    /** The viewable windows of other clients, anywhere on the display. */
    std::vector<Window> viewable() const;

    /** How many different colours the window shows, counted up to 2 (0 when it cannot
        be read); one colour means nothing was drawn there yet. */
    int coloursIn (const Window&) const;

private:
    void collect (unsigned long window, std::vector<Window>& found) const;

    void* display = nullptr;
    unsigned long hostClientBase = 0, resourceMask = 0, ownClientBase = 0;
};
