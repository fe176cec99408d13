#pragma once

#include <juce_core/juce_core.h>

/** The names of the Bridge link: message types and the values of the three small
    enumerations carried inside payloads. Names are compared exactly, case included;
    a name that is not in a table fails with std::runtime_error and a fixed text.

    Threading: any thread.
*/
namespace vorn::ipc
{
enum class MessageType : juce::int32
{
    sampleLoad = 0,
    playbackControl = 1,
    keyParams = 2,
    transposeParams = 3,
    pitchParams = 4,
    timestretchParams = 5,
    tonalityParams = 6,
    reverseParams = 7,
    fetchMP3s = 8,
    connection = 9,
    serverControl = 10,
    playheadSync = 11,
    status = 12,
    heartbeat = 13,
    disconnect = 14
};

enum class PlaybackAction : juce::int32 { play = 0, pause, stop, seek, setLoop, setVolume };
enum class ServerAction : juce::int32 { pause = 0, resume };
enum class ConnectionStatus : juce::int32 { connected = 0, disconnected, reconnecting, error };

/** "sample_load" ... "disconnect"; "unknown" for any other value. */
juce::String messageTypeToString (MessageType type);

/** Throws "Unknown message type: " and the name for a name not in the table ("unknown" too). */
MessageType messageTypeFromString (const juce::String& name);

juce::String playbackActionToString (PlaybackAction action);

/** Throws "Unknown playback action: " and the name. */
PlaybackAction playbackActionFromString (const juce::String& name);

juce::String serverActionToString (ServerAction action);

/** Throws "Unknown server action: " and the name. */
ServerAction serverActionFromString (const juce::String& name);

juce::String connectionStatusToString (ConnectionStatus status);
} // namespace vorn::ipc
