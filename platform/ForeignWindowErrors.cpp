#include "platform/ForeignWindowErrors.h"

// JUCE's X connection, to tell our own requests from the host's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h> // the resource mask
#undef min
#undef max

namespace
{
constexpr auto slots = static_cast<std::size_t> (ForeignWindowErrors::remembered);

// A ring of the windows named last; 0 is no window.
std::array<std::atomic<unsigned long>, slots> tolerated {};
std::atomic<std::size_t> named { 0 };

bool isTolerated (unsigned long window)
{
    if (window == 0)
        return false;

    for (auto& slot : tolerated)
        if (slot.load() == window)
            return true;

    return false;
}

// A window of each living helper's X client, standing for all of its windows; 0 is free.
constexpr std::size_t maxClients = 16;
std::array<std::atomic<unsigned long>, maxClients> clients {};

bool isOfToleratedClient (Display* display, unsigned long window)
{
    // The bits above the resource mask name the client; the mask is the server's, the
    // same on every connection.
    const auto clientBits = ~display->resource_mask;

    for (auto& slot : clients)
        if (const auto w = slot.load(); w != 0 && (w & clientBits) == (window & clientBits))
            return true;

    return false;
}

// Whether the failed request was made on this module's own X connection (JUCE's), by
// our code: its window may be anyone's. JUCE asks the server where the input focus is
// and then walks up from that window, which another program may destroy in between.
bool isOurConnection (Display* display)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->getDisplay() == display;
}

using SetHandler = XErrorHandler (*) (XErrorHandler);
std::atomic<XErrorHandler> previous { nullptr };
std::atomic<SetHandler> setHandler { nullptr };
std::once_flag installOnce;

int onError (Display* display, XErrorEvent* error)
{
    if (isOurConnection (display) || isTolerated (error->resourceid)
        || isOfToleratedClient (display, error->resourceid))
        return 0;

    if (auto next = previous.load())
        return next (display, error);

    return 0;
}

void install()
{
    // The same copy of the library that the GUI code loaded; never load one ourselves.
    auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

    if (library == nullptr)
        return;

    auto set = reinterpret_cast<SetHandler> (dlsym (library, "XSetErrorHandler"));

    if (set == nullptr)
        return;

    setHandler = set;
    previous = set (onError);
}

// A plug-in can be unloaded while the process lives on: the handler must not stay
// installed pointing into unloaded code.
struct Uninstaller
{
    ~Uninstaller()
    {
        if (auto set = setHandler.load())
        {
            const auto current = set (previous.load());

            if (current != onError)
                set (current); // someone installed theirs after ours; leave it in place
        }
    }
};

Uninstaller uninstaller;
} // namespace

void ForeignWindowErrors::tolerate (unsigned long window)
{
    std::call_once (installOnce, install);

    if (window == 0 || isTolerated (window))
        return;

    tolerated[named.fetch_add (1) % slots] = window;
}

void ForeignWindowErrors::tolerateClientOf (unsigned long window)
{
    tolerate (window);

    if (window == 0)
        return;

    // Full: the client's windows named by tolerate() are still covered.
    for (auto& slot : clients)
    {
        unsigned long none = 0;

        if (slot.compare_exchange_strong (none, window))
            return;
    }
}

void ForeignWindowErrors::forgetClientOf (unsigned long window)
{
    if (window == 0)
        return;

    for (auto& slot : clients)
    {
        auto expected = window;
        slot.compare_exchange_strong (expected, 0);
    }
}
