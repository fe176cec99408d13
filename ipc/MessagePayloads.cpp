/*
 * Converts each payload record to and from the framework object sent as a message's data. Builders
 * chain members through Payload; parsers go through Reader, whose constructor rejects data that is
 * not an object. The makers at the end wrap a builder's result with its message type. Member names
 * are plain strings repeated in builder and parser, so a rename has to be made in both, and at the
 * other end of the link.
 */
#include "ipc/MessagePayloads.h"

#include <stdexcept>

namespace vorn::ipc
{
namespace
{
/** Builds one payload object, members in the order they are added. */
class Payload
{
public:
    // Returns itself so that calls can be chained on a temporary, which lives until the full
    // expression has converted it to a var.
    Payload& add (const char* name, const juce::var& value)
    {
        object->setProperty (name, value);
        return *this;
    }

    // Leaves the member out when there is no loop, which Reader::loopPoints turns back into
    // nullopt. A loop from 1.5 to 4 becomes the array [1.5, 4].
    Payload& addLoopPoints (const LoopPoints& points)
    {
        if (points.has_value())
            add ("loopPoints", juce::Array<juce::var> { points->first, points->second });

        return *this;
    }

    // The var adds its own reference, so the object outlives the Payload that built it.
    operator juce::var() { return object.get(); }

private:
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };
};

/** A payload's members; the record's text when it is not an object. */
class Reader
{
public:
    Reader (const juce::var& data, const char* failure)
        : object (data.getDynamicObject())
    {
        // Checked once here, so the accessors can use the pointer without testing it again.
        if (object == nullptr)
            throw std::runtime_error (failure);
    }

    juce::var get (const char* name) const { return object->getProperty (name); }
    juce::String text (const char* name) const { return get (name).toString(); }
    double number (const char* name) const { return (double) get (name); }
    bool boolean (const char* name) const { return (bool) get (name); }

    LoopPoints loopPoints() const
    {
        // Kept in a local because the array pointer below points into this var.
        const auto points = get ("loopPoints");

        // [1, 5, 9] gives the pair 1 and 5, while [2] or a value that is not an array counts as no
        // loop.
        if (const auto* array = points.getArray(); array != nullptr && array->size() > 1)
            return std::make_pair ((double) array->getReference (0), (double) array->getReference (1));

        return std::nullopt;
    }

private:
    // Not owned: the var given to the constructor keeps the object alive, so a Reader must not
    // outlive it.
    juce::DynamicObject* object;
};
} // namespace

//==============================================================================
juce::var buildSampleLoadData (const SampleLoadMessage& m)
{
    return Payload().add ("url", m.url).add ("id", m.id).add ("bpm", m.bpm).add ("key", m.key)
                    .add ("seekSeconds", m.seekSeconds).addLoopPoints (m.loopPoints);
}

juce::var buildPlaybackControlData (const PlaybackControlMessage& m)
{
    return Payload().add ("action", playbackActionToString (m.action)).add ("value", m.value).addLoopPoints (m.loopPoints);
}

juce::var buildKeyParamsData (const KeyParamsMessage& m) { return Payload().add ("targetKey", m.targetKey); }

juce::var buildTransposeParamsData (const TransposeParamsMessage& m)
{
    return Payload().add ("enabled", m.enabled).add ("lockKey", m.lockKey);
}

// A var has no float form, so the pitch is widened to double here and parsePitchParams narrows it
// again.
juce::var buildPitchParamsData (const PitchParamsMessage& m) { return Payload().add ("pitch", (double) m.pitch); }

juce::var buildTimestretchParamsData (const TimestretchParamsMessage& m)
{
    return Payload().add ("shouldTimestretch", m.shouldTimestretch).add ("timestretchFactor", m.timestretchFactor);
}

juce::var buildTonalityParamsData (const TonalityParamsMessage& m) { return Payload().add ("tonality", m.tonality); }
juce::var buildReverseParamsData (const ReverseParamsMessage& m) { return Payload().add ("shouldReverse", m.shouldReverse); }

juce::var buildFetchMP3sData (const FetchMP3sMessage& m)
{
    // An empty list still produces the member, holding an empty array.
    juce::Array<juce::var> files;
    files.ensureStorageAllocated (m.files.size());

    for (const auto& file : m.files)
        files.add (file);

    return Payload().add ("files", files);
}

juce::var buildServerControlData (const ServerControlMessage& m) { return Payload().add ("action", serverActionToString (m.action)); }

juce::var buildStatusData (const StatusMessage& m)
{
    // The status travels as its table name, not its number; a value outside the table would go out
    // as "unknown".
    return Payload().add ("status", connectionStatusToString (m.status)).add ("message", m.message);
}

juce::var buildPlayheadSyncData (const PlayheadSyncMessage& m)
{
    return Payload().add ("position", m.position).add ("bpm", m.bpm).add ("playing", m.playing).add ("recording", m.recording);
}

//==============================================================================
SampleLoadMessage parseSampleLoad (const juce::var& data)
{
    const Reader r (data, "Invalid SampleLoadMessage format");
    // Initialisation goes by position, so this order must follow the record's fields, where
    // loopPoints comes before seekSeconds, and not the order in which the builder adds them.
    return { r.text ("url"), r.text ("id"), r.number ("bpm"), r.text ("key"), r.loopPoints(), r.number ("seekSeconds") };
}

PlaybackControlMessage parsePlaybackControl (const juce::var& data)
{
    const Reader r (data, "Invalid PlaybackControlMessage format");
    // An absent action reads as empty text, which is in no table and so throws, whereas an absent
    // value merely reads as 0.
    return { playbackActionFromString (r.text ("action")), r.number ("value"), r.loopPoints() };
}

KeyParamsMessage parseKeyParams (const juce::var& data)
{
    return { Reader (data, "Invalid KeyParamsMessage format").text ("targetKey") };
}

TransposeParamsMessage parseTransposeParams (const juce::var& data)
{
    const Reader r (data, "Invalid TransposeParamsMessage format");
    return { r.boolean ("enabled"), r.boolean ("lockKey") };
}

PitchParamsMessage parsePitchParams (const juce::var& data)
{
    return { (float) Reader (data, "Invalid PitchParamsMessage format").number ("pitch") };
}

TimestretchParamsMessage parseTimestretchParams (const juce::var& data)
{
    // The text keeps the spelling it has always had.
    const Reader r (data, "Invalid TimestrechParamsMessage format");
    // An absent factor reads as 0, not as the record's default of 1.0, because both fields are
    // given a value here.
    return { r.boolean ("shouldTimestretch"), r.number ("timestretchFactor") };
}

TonalityParamsMessage parseTonalityParams (const juce::var& data)
{
    return { Reader (data, "Invalid TonalityParamsMessage format").text ("tonality") };
}

ReverseParamsMessage parseReverseParams (const juce::var& data)
{
    return { Reader (data, "Invalid ReverseParamsMessage format").boolean ("shouldReverse") };
}

FetchMP3sMessage parseFetchMP3s (const juce::var& data)
{
    const Reader r (data, "Invalid FetchMP3sMessage format");
    FetchMP3sMessage m;

    // The local var keeps the array alive during the loop. A member that is absent or not an array
    // leaves the list empty without failing, and elements that are not text are converted, so 7
    // becomes "7".
    if (const auto files = r.get ("files"); const auto* array = files.getArray())
        for (const auto& file : *array)
            m.files.add (file.toString());

    return m;
}

ServerControlMessage parseServerControl (const juce::var& data)
{
    // Can throw for two reasons: data that is not an object fails in Reader, and an action other
    // than pause or resume fails in the name lookup.
    return { serverActionFromString (Reader (data, "Invalid ServerControlMessage format").text ("action")) };
}

PlayheadSyncMessage parsePlayheadSync (const juce::var& data)
{
    const Reader r (data, "Invalid PlayheadSyncMessage format");
    // Neighbouring fields share a type, so swapping two of them here would compile unnoticed.
    return { r.number ("position"), r.number ("bpm"), r.boolean ("playing"), r.boolean ("recording") };
}

//==============================================================================
IPCMessage buildSampleLoad (const SampleLoadMessage& m)             { return makeMessage (MessageType::sampleLoad, buildSampleLoadData (m)); }
// In these makers every payload is a juce::var, so the compiler cannot catch a type paired with
// the wrong builder. The time stamp is taken when the maker runs, not when the message is sent.
IPCMessage buildPlaybackControl (const PlaybackControlMessage& m)   { return makeMessage (MessageType::playbackControl, buildPlaybackControlData (m)); }
IPCMessage buildKeyParams (const KeyParamsMessage& m)               { return makeMessage (MessageType::keyParams, buildKeyParamsData (m)); }
IPCMessage buildTransposeParams (const TransposeParamsMessage& m)   { return makeMessage (MessageType::transposeParams, buildTransposeParamsData (m)); }
IPCMessage buildPitchParams (const PitchParamsMessage& m)           { return makeMessage (MessageType::pitchParams, buildPitchParamsData (m)); }
IPCMessage buildTimestretchParams (const TimestretchParamsMessage& m) { return makeMessage (MessageType::timestretchParams, buildTimestretchParamsData (m)); }
IPCMessage buildTonalityParams (const TonalityParamsMessage& m)     { return makeMessage (MessageType::tonalityParams, buildTonalityParamsData (m)); }
IPCMessage buildReverseParams (const ReverseParamsMessage& m)       { return makeMessage (MessageType::reverseParams, buildReverseParamsData (m)); }
IPCMessage buildFetchMP3s (const FetchMP3sMessage& m)               { return makeMessage (MessageType::fetchMP3s, buildFetchMP3sData (m)); }
IPCMessage buildServerControl (const ServerControlMessage& m)       { return makeMessage (MessageType::serverControl, buildServerControlData (m)); }
IPCMessage buildStatus (const StatusMessage& m)                     { return makeMessage (MessageType::status, buildStatusData (m)); }
IPCMessage buildPlayheadSync (const PlayheadSyncMessage& m)         { return makeMessage (MessageType::playheadSync, buildPlayheadSyncData (m)); }
} // namespace vorn::ipc
