#include "platform/WindowCaption.h"

// X11 window managers draw the decorations themselves and take no colours from us.
bool WindowCaption::setDarkTheme (void*, bool)
{
    return false;
}
