#include "tests/support/WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
class AtomKeeper
{
public:
    AtomKeeper()
    {
        if (const char* name = std::getenv ("DISPLAY"); name == nullptr || *name == 0)
            return;

        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        for (auto* atom : WindowManagerAtoms::names())
            XInternAtom (display, atom, False);

        XSync (display, False);
    }

    ~AtomKeeper()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    AtomKeeper (const AtomKeeper&) = delete;
    AtomKeeper& operator= (const AtomKeeper&) = delete;

    bool madeAtoms() const noexcept { return display != nullptr; }

private:
    Display* display = nullptr;
};

const AtomKeeper keeper;
} // namespace

bool WindowManagerAtoms::wereInterned()
{
    return keeper.madeAtoms();
}

const std::vector<const char*>& WindowManagerAtoms::names()
{
    static const std::vector<const char*> atoms {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS"
    };
    return atoms;
}
