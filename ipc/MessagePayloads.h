#pragma once

#include "ipc/IPCMessage.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

/** The payload records of the Bridge link, each with its writer (record to the
    framework value sent as "data"), its reader (the reverse) and its maker (a whole
    message of the matching type with the current time stamp).

    Readers fail with std::runtime_error and the record's fixed text when the payload
    is not an object, and for action names that are not in the tables; a member that
    is absent reads as empty text, 0 or false. They read numbers, texts and booleans
    with the framework's conversions, so they check nothing about the values: the
    receiver of each record bounds what it uses.

    Threading: any thread.
*/
namespace vorn::ipc
{
using LoopPoints = std::optional<std::pair<double, double>>;

struct SampleLoadMessage
{
    juce::String url, id;
    double bpm = 0.0;
    juce::String key;
    LoopPoints loopPoints;    // seconds
    double seekSeconds = 0.0;
};

struct PlaybackControlMessage
{
    PlaybackAction action = PlaybackAction::play;
    double value = 0.0;
    LoopPoints loopPoints;
};

struct KeyParamsMessage { juce::String targetKey; };
struct TransposeParamsMessage { bool enabled = false, lockKey = false; };
struct PitchParamsMessage { float pitch = 0.0f; };
struct TimestretchParamsMessage { bool shouldTimestretch = false; double timestretchFactor = 1.0; };
struct TonalityParamsMessage { juce::String tonality; };
struct ReverseParamsMessage { bool shouldReverse = false; };
struct FetchMP3sMessage { juce::StringArray files; };
struct ServerControlMessage { ServerAction action = ServerAction::pause; };
struct StatusMessage { ConnectionStatus status = ConnectionStatus::connected; juce::String message; };

struct PlayheadSyncMessage
{
    double position = 0.0; // seconds
    double bpm = 0.0;
    bool playing = false, recording = false;
};

//==============================================================================
juce::var buildSampleLoadData (const SampleLoadMessage&);
juce::var buildPlaybackControlData (const PlaybackControlMessage&);
juce::var buildKeyParamsData (const KeyParamsMessage&);
juce::var buildTransposeParamsData (const TransposeParamsMessage&);
juce::var buildPitchParamsData (const PitchParamsMessage&);
juce::var buildTimestretchParamsData (const TimestretchParamsMessage&);
juce::var buildTonalityParamsData (const TonalityParamsMessage&);
juce::var buildReverseParamsData (const ReverseParamsMessage&);
juce::var buildFetchMP3sData (const FetchMP3sMessage&);
juce::var buildServerControlData (const ServerControlMessage&);
juce::var buildStatusData (const StatusMessage&);
juce::var buildPlayheadSyncData (const PlayheadSyncMessage&);

//==============================================================================
SampleLoadMessage parseSampleLoad (const juce::var& data);
PlaybackControlMessage parsePlaybackControl (const juce::var& data);
KeyParamsMessage parseKeyParams (const juce::var& data);
TransposeParamsMessage parseTransposeParams (const juce::var& data);
PitchParamsMessage parsePitchParams (const juce::var& data);
TimestretchParamsMessage parseTimestretchParams (const juce::var& data);
TonalityParamsMessage parseTonalityParams (const juce::var& data);
ReverseParamsMessage parseReverseParams (const juce::var& data);
FetchMP3sMessage parseFetchMP3s (const juce::var& data);
ServerControlMessage parseServerControl (const juce::var& data);
PlayheadSyncMessage parsePlayheadSync (const juce::var& data);

//==============================================================================
IPCMessage buildSampleLoad (const SampleLoadMessage&);
IPCMessage buildPlaybackControl (const PlaybackControlMessage&);
IPCMessage buildKeyParams (const KeyParamsMessage&);
IPCMessage buildTransposeParams (const TransposeParamsMessage&);
IPCMessage buildPitchParams (const PitchParamsMessage&);
IPCMessage buildTimestretchParams (const TimestretchParamsMessage&);
IPCMessage buildTonalityParams (const TonalityParamsMessage&);
IPCMessage buildReverseParams (const ReverseParamsMessage&);
IPCMessage buildFetchMP3s (const FetchMP3sMessage&);
IPCMessage buildServerControl (const ServerControlMessage&);
IPCMessage buildStatus (const StatusMessage&);
IPCMessage buildPlayheadSync (const PlayheadSyncMessage&);
} // namespace vorn::ipc
