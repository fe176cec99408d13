#pragma once

#include "ipc/MessageTypes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <stdexcept>

namespace vorn::ipc
{
/** One message of the Bridge link: a type, a payload and a time stamp, written as the
    JSON object {"type", "data", "timestamp"} (members in that order).

    Received text comes from another process and is decoded with the project's
    checked JSON layer (PageValue), never with the framework's parser, which recurses
    without limit: the text is bounded in size, nesting, members and values, must be
    valid UTF-8, and a number that is not finite makes it invalid. A text nested past
    maxDepth is not merely undecodable: no Bridge writes one (the link's messages
    nest three deep), so it throws BoundsExceeded and the receiver drops the peer.
    Every other failure throws std::runtime_error with the link's fixed texts, and the
    receiver drops only the message.

    Threading: a plain value; any thread.
*/
struct IPCMessage
{
    MessageType type = MessageType::heartbeat;
    juce::var data;
    juce::int64 timestamp = 0;

    /** Thrown for a text past the decoder's bounds; see the class comment. */
    struct BoundsExceeded : public std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    static constexpr int maxDepth = 16;

    /** The envelope's JSON text, as the framework's writer lays it out (several lines,
        up to 15 decimal places). */
    juce::String toJSON() const;

    /** Decodes one message's text; throws as described above. */
    static IPCMessage fromJSON (const juce::String& text);

    /** The same for the UTF-8 bytes of one frame's payload. */
    static IPCMessage fromUTF8 (const void* bytes, std::size_t size);
};

/** A message of that type with the payload and the current time stamp. */
IPCMessage makeMessage (MessageType type, const juce::var& payload);

/** Milliseconds since 1970 by the wall clock. */
juce::int64 currentTimestamp();
} // namespace vorn::ipc
