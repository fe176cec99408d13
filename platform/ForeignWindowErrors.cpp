#include "platform/ForeignWindowErrors.h"

#include <X11/Xlib.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>

namespace
{
// X resource ids carry their client in the bits above the resource mask, which is
// 0x1fffff on a server with the usual client limit. Comparing those bits matches
// every window of the helper's connection.
constexpr int clientShift = 21;
constexpr std::size_t maxClients = 64;

std::array<std::atomic<unsigned long>, maxClients> tolerated {};
std::atomic<std::size_t> toleratedCount { 0 };

using SetHandler = XErrorHandler (*) (XErrorHandler);
std::atomic<XErrorHandler> previous { nullptr };
std::atomic<SetHandler> setHandler { nullptr };
std::once_flag installOnce;

int onError (Display* display, XErrorEvent* error)
{
    const auto client = error->resourceid >> clientShift;
    const auto count = std::min (toleratedCount.load(), maxClients);

    for (std::size_t i = 0; i < count; ++i)
        if (tolerated[i].load() == client)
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
    const auto client = window >> clientShift;

    std::call_once (installOnce, install);

    const auto count = std::min (toleratedCount.load(), maxClients);

    for (std::size_t i = 0; i < count; ++i)
        if (tolerated[i].load() == client)
            return;

    // Client numbers are reused by the server, so after many helpers the oldest slot goes.
    const auto slot = toleratedCount.fetch_add (1) % maxClients;
    tolerated[slot] = client;
}
