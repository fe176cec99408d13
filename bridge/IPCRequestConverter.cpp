#include "bridge/IPCRequestConverter.h"

#include "ipc/MessagePayloads.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace
{
using namespace vorn::ipc;

PageValue text (const juce::String& s) { return PageValue::fromString (s.toStdString()); }

PageValue request (const char* name)
{
    auto value = PageValue::emptyObject();
    value.setMember ("eventType", PageValue::fromString (name));
    return value;
}

PageValue request (const char* name, PageValue data)
{
    auto value = request (name);
    value.setMember ("data", std::move (data));
    return value;
}

PageValue object (std::initializer_list<std::pair<const char*, PageValue>> members)
{
    auto value = PageValue::emptyObject();

    for (const auto& [name, member] : members)
        value.setMember (name, member);

    return value;
}

double finiteNumber (double value)
{
    if (! std::isfinite (value))
        throw std::out_of_range ("number out of range");

    return value;
}

/** Loop points past what the time text can hold (2^31 seconds) or not finite mean no loop. */
bool isUsableLoopPoint (double seconds)
{
    return std::isfinite (seconds) && seconds < 2147483648.0;
}

PageValue playMP3Data (const SampleLoadMessage& m)
{
    auto data = object ({ { "url", text (m.url) },
                          { "ID", text (m.id) },
                          { "bpm", PageValue::fromString (IPCRequestConverter::fixedSix (finiteNumber (m.bpm))) },
                          { "key", text (m.key) },
                          { "seek", PageValue::fromFloat64 (finiteNumber (m.seekSeconds)) } });

    if (m.loopPoints.has_value() && isUsableLoopPoint (m.loopPoints->first) && isUsableLoopPoint (m.loopPoints->second))
    {
        data.setMember ("loopStart", text (IPCRequestConverter::formatTimecode (m.loopPoints->first)));
        data.setMember ("loopEnd", text (IPCRequestConverter::formatTimecode (m.loopPoints->second)));
    }

    return data;
}

PageValue playbackRequest (const PlaybackControlMessage& m)
{
    switch (m.action)
    {
        case PlaybackAction::play:      return request ("Plugin::playMP3");
        case PlaybackAction::pause:     return request ("Plugin::pauseMP3");
        case PlaybackAction::stop:      return request ("Plugin::stopMP3");
        case PlaybackAction::seek:      return request ("Plugin::seek", PageValue::fromFloat64 (finiteNumber (m.value)));
        case PlaybackAction::setLoop:   return request ("Plugin::setLoop", PageValue::fromBool (m.value > 0.5));
        case PlaybackAction::setVolume: return request ("Plugin::setVol", PageValue::fromString (IPCRequestConverter::fixedSix (finiteNumber (m.value))));
    }

    return {};
}

const juce::DynamicObject& payloadObject (const juce::var& data, const char* failure)
{
    if (auto* o = data.getDynamicObject())
        return *o;

    throw std::runtime_error (failure);
}
} // namespace

//==============================================================================
PageValue IPCRequestConverter::ipcMessageToValue (const IPCMessage& message)
{
    try
    {
        return convert (message);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

PageValue IPCRequestConverter::convert (const IPCMessage& m)
{
    switch (m.type)
    {
        case MessageType::sampleLoad:
            return request ("Plugin::playMP3", playMP3Data (parseSampleLoad (m.data)));

        case MessageType::playbackControl:
            return playbackRequest (parsePlaybackControl (m.data));

        case MessageType::keyParams:
            return request ("Plugin::setKey", object ({ { "key", text (parseKeyParams (m.data).targetKey) } }));

        case MessageType::transposeParams:
        {
            // The page's names are the other way round: its "enabled" locks the key.
            const auto t = parseTransposeParams (m.data);
            return request ("Plugin::setTranspose", object ({ { "enabled", PageValue::fromBool (t.lockKey) },
                                                              { "shouldPitchShift", PageValue::fromBool (t.enabled) } }));
        }

        case MessageType::pitchParams:
        {
            const auto& o = payloadObject (m.data, "Invalid PitchParamsMessage format");
            const auto pitch = (float) (double) o.getProperty ("pitch");
            return request ("Plugin::setPitch", object ({ { "pitch", PageValue::fromString (fixedSix (finiteNumber ((double) pitch))) } }));
        }

        case MessageType::timestretchParams:
        {
            const auto t = parseTimestretchParams (m.data);
            return request ("Plugin::setTimestretch",
                            object ({ { "state", PageValue::fromBool (t.shouldTimestretch) },
                                      { "factor", PageValue::fromString (fixedSix (finiteNumber (t.timestretchFactor))) } }));
        }

        case MessageType::tonalityParams:
            return request ("Plugin::setTonality", object ({ { "tonality", text (parseTonalityParams (m.data).tonality) } }));

        case MessageType::reverseParams:
        {
            const auto& o = payloadObject (m.data, "Invalid ReverseParamsMessage format");
            return request ("Plugin::setReverse", object ({ { "reverse", PageValue::fromBool ((bool) o.getProperty ("shouldReverse")) } }));
        }

        case MessageType::fetchMP3s:
        {
            auto files = PageValue::emptyArray();

            for (const auto& file : parseFetchMP3s (m.data).files)
                files.addElement (text (file));

            return request ("Plugin::fetchMP3s", object ({ { "files", std::move (files) } }));
        }

        case MessageType::connection:
        case MessageType::serverControl:
        case MessageType::playheadSync:
        case MessageType::status:
        case MessageType::heartbeat:
        case MessageType::disconnect:
            break;
    }

    return {};
}

juce::String IPCRequestConverter::formatTimecode (double x)
{
    if (x < 0.0)
        return "00:00";

    const auto s = (juce::int32) x;
    const auto hours = s / 3600;
    const auto minutes = (s % 3600) / 60;
    const auto seconds = s % 60;
    const auto millis = (int) ((x - (double) s) * 1000.0);

    const auto twoDigits = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
    auto result = twoDigits (minutes) + ":" + twoDigits (seconds) + ":" + juce::String (millis).paddedLeft ('0', 3);
    return hours > 0 ? juce::String (hours) + ":" + result : result;
}

std::string IPCRequestConverter::fixedSix (double value)
{
    char buffer[400] {};
    const auto result = std::to_chars (std::begin (buffer), std::end (buffer), value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string (buffer, result.ptr) : std::string ("0.000000");
}
