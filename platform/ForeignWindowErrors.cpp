#include "platform/ForeignWindowErrors.h"

#include <X11/Xlib.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>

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

using SetHandler = XErrorHandler (*) (XErrorHandler);
std::atomic<XErrorHandler> previous { nullptr };
std::atomic<SetHandler> setHandler { nullptr };
std::once_flag installOnce;

int onError (Display* display, XErrorEvent* error)
{
    if (isTolerated (error->resourceid))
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
