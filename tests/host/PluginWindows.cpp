#include "tests/host/PluginWindows.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

#include <set>

namespace
{
// Windows can vanish between two requests (a helper closing its window, say): the
// error that follows means only "not there any more".
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

class ErrorsIgnored
{
public:
    explicit ErrorsIgnored (Display* d) : display (d), previous (XSetErrorHandler (ignoreError)) {}

    ~ErrorsIgnored()
    {
        XSync (display, False);
        XSetErrorHandler (previous);
    }

private:
    Display* display;
    int (*previous) (Display*, XErrorEvent*);
};

Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}
} // namespace

PluginWindows::PluginWindows (unsigned long hostWindow)
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    // Every client's ids share the bits outside the mask, which the server gives it.
    auto* d = asDisplay (display); // Xlibint.h makes the struct whole
    resourceMask = d->resource_mask;
    ownClientBase = d->resource_base & ~resourceMask;
    hostClientBase = hostWindow & ~resourceMask;
}

PluginWindows::~PluginWindows()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

std::vector<PluginWindows::Window> PluginWindows::viewable() const
{
    std::vector<Window> found;

    if (display == nullptr)
        return found;

    const ErrorsIgnored errorsIgnored (asDisplay (display));
    collect (DefaultRootWindow (asDisplay (display)), found);
    return found;
}

void PluginWindows::collect (unsigned long window, std::vector<Window>& found) const
{
    auto* d = asDisplay (display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        const auto child = children[i];
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (d, child, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;

        const auto base = child & ~resourceMask;

        if (base != hostClientBase && base != ownClientBase)
            found.push_back ({ child, attributes.width, attributes.height });

        collect (child, found);
    }

    if (children != nullptr)
        XFree (children);
}

int PluginWindows::coloursIn (const Window& window) const
{
    if (display == nullptr || window.width <= 0 || window.height <= 0)
        return 0;

    auto* d = asDisplay (display);
    const ErrorsIgnored errorsIgnored (d);
    auto* image = XGetImage (d, window.id, 0, 0, (unsigned int) window.width, (unsigned int) window.height,
                             AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    // Every pixel: a little text on a page is easily missed by a grid of points.
    std::set<unsigned long> colours;

    for (int y = 0; y < window.height && colours.size() < 2; ++y)
        for (int x = 0; x < window.width && colours.size() < 2; ++x)
            colours.insert (XGetPixel (image, x, y));

    XDestroyImage (image);
    return (int) colours.size();
}
