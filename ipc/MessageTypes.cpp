/*
 * Maps the link's enumerations to their wire names and back, with two templates shared by all the
 * tables. An enumerator's number is its index in the table, so a table and its enumeration must
 * change together and keep the same order. Bad input is treated differently in each direction:
 * writing falls back to "unknown", while reading throws.
 */
#include "ipc/MessageTypes.h"

#include <stdexcept>

namespace vorn::ipc
{
namespace
{
// playheadSync is 11 and so takes the twelfth entry; a name inserted in the middle would shift the
// types after it.
const char* const messageTypeNames[] = { "sample_load", "playback_control", "key_params", "transpose_params",
                                         "pitch_params", "timestretch_params", "tonality_params", "reverse_params",
                                         "fetch_mp3s", "connection", "server_control", "playhead_sync", "status",
                                         "heartbeat", "disconnect" };

const char* const playbackActionNames[] = { "play", "pause", "stop", "seek", "set_loop", "set_volume" };
const char* const serverActionNames[] = { "pause", "resume" };
const char* const connectionStatusNames[] = { "connected", "disconnected", "reconnecting", "error" };

template <typename Enum, std::size_t N>
juce::String nameOf (Enum value, const char* const (&names)[N])
{
    const auto index = (juce::int32) value;
    // N is the table's own length and negative values fail as well, so no value can index outside
    // the array.
    return juce::isPositiveAndBelow (index, (juce::int32) N) ? juce::String (names[index]) : juce::String ("unknown");
}

// Enum appears only in the result, so callers must name it; N is deduced from the table.
template <typename Enum, std::size_t N>
Enum valueOf (const juce::String& name, const char* const (&names)[N], const char* failure)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return (Enum) i;

    throw std::runtime_error ((failure + name).toStdString());
}
} // namespace

juce::String messageTypeToString (MessageType type) { return nameOf (type, messageTypeNames); }

MessageType messageTypeFromString (const juce::String& name)
{
    return valueOf<MessageType> (name, messageTypeNames, "Unknown message type: ");
}

juce::String playbackActionToString (PlaybackAction action) { return nameOf (action, playbackActionNames); }

PlaybackAction playbackActionFromString (const juce::String& name)
{
    return valueOf<PlaybackAction> (name, playbackActionNames, "Unknown playback action: ");
}

juce::String serverActionToString (ServerAction action) { return nameOf (action, serverActionNames); }

ServerAction serverActionFromString (const juce::String& name)
{
    return valueOf<ServerAction> (name, serverActionNames, "Unknown server action: ");
}

juce::String connectionStatusToString (ConnectionStatus status) { return nameOf (status, connectionStatusNames); }
} // namespace vorn::ipc
