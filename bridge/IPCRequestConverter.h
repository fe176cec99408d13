#pragma once

#include "framework/PageValue.h"
#include "ipc/IPCMessage.h"

#include <juce_core/juce_core.h>

/** Turns the desktop program's Bridge-link commands into the page requests that the
    program's page would have sent ("Plugin::playMP3", "Plugin::setKey", ...), with
    their data in the page's forms, for the Bridge's request handler.

    Numbers the page sends as text are written with six decimals in any locale. A
    message that has no page request, or whose payload cannot be read, gives an
    absent value; nothing here throws. Numbers that are not finite (or too large for
    a loop point) are refused rather than passed on.

    Threading: any thread; it keeps no state.
*/
class IPCRequestConverter
{
public:
    /** The page request of one message, or an absent value. */
    static PageValue ipcMessageToValue (const vorn::ipc::IPCMessage& message);

    /** A loop point as "[H:]MM:SS:mmm" (milliseconds truncated), read back by the
        page-request handler's time parser. Negative times give "00:00". The caller
        keeps x finite and below 2^31 seconds. */
    static juce::String formatTimecode (double seconds);

    /** The C form "%f" of a number (six decimals, "." whatever the locale). */
    static std::string fixedSix (double value);

private:
    static PageValue convert (const vorn::ipc::IPCMessage& message);
};
