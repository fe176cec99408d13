#pragma once

#include "ipc/IPCMessage.h"

#include <juce_core/juce_core.h>

#include <optional>

class PageValue;

namespace vorn::ipc
{
/** The Bridge-link message that a page's playback request becomes when the desktop
    program forwards it to a connected Bridge (after the request ran here).

    The data is the page's: members are read with PageValue's checked reads, so data
    of the wrong shape throws PageValue::Error, and numbers in texts are read as the
    page's local handlers read them (std::invalid_argument or std::out_of_range when
    a text holds none, or one that is not finite). Two reads fall back instead of
    throwing, as the local handler plays the request: a tempo text that does not
    convert is sent as -1 (no tempo), a seek text that does not convert as 0.

    A pre-fetch list is cut as the local handler cuts it, to the first 1000 entries
    and a bounded total of address text, and skips addresses too long to fetch.

    Threading: any thread.
*/
class ForwardedRequest
{
public:
    /** The program's own settings, sent where a request leaves them out. */
    struct Settings
    {
        bool shouldTimestretch = true;
        float timestretchFactor = 1.0f;   // the parameter: the reciprocal of the page's factor
        bool shouldPitchShift = true;
        bool shouldReverse = false;
    };

    /** The message for the request, or nothing for a request that is not forwarded
        ("Plugin::setBPM" among them). */
    static std::optional<IPCMessage> toMessage (const juce::String& requestName, const PageValue& data,
                                                const Settings& settings);

    /** A loop point from the page: a number is seconds; a text is a number of seconds,
        or "minutes:seconds", "minutes:seconds:milliseconds" or
        "hours:minutes:seconds:milliseconds", the fields being decimal numbers with any
        one character between them. Nothing for anything else or a field that cannot
        be read. Unlike the page's own loop points (WebMessageHandler::parseTimeToSeconds),
        a text without ":" is seconds, fields may have fractions, and an unreadable
        field gives nothing instead of 0. */
    static std::optional<double> timeValueToSeconds (const PageValue& value);
};
} // namespace vorn::ipc
