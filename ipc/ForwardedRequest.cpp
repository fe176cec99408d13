#include "ipc/ForwardedRequest.h"

#include "framework/PageValue.h"
#include "framework/TextToNumber.h"
#include "ipc/MessagePayloads.h"
#include "web/PageAddress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vorn::ipc
{
namespace
{
// As the local "Plugin::fetchMP3s" reads its list; the text budget also keeps the
// message inside one frame of the link.
constexpr std::size_t maxForwardedFiles = 1000;
constexpr std::size_t maxForwardedFileBytes = 512 * 1024;

juce::String fromUTF8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

double finiteDouble (const std::string& text)
{
    const auto value = TextToNumber::toDouble (text);

    if (! std::isfinite (value))
        throw std::out_of_range ("stod argument out of range");

    return value;
}

float finiteFloat (const std::string& text)
{
    const auto value = TextToNumber::toFloat (text);

    if (! std::isfinite (value))
        throw std::out_of_range ("stof argument out of range");

    return value;
}

/** A boolean member: the fallback when absent; anything but a boolean throws. */
bool booleanOr (const PageValue& value, bool fallback)
{
    return value.isAbsent() ? fallback : value.getBool();
}

std::optional<double> fallbackOnFailure (const std::string& text)
{
    try
    {
        return finiteDouble (text);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

IPCMessage sampleLoad (const PageValue& data)
{
    SampleLoadMessage m;
    m.url = fromUTF8 (data["url"].getString());
    m.id = fromUTF8 (data["ID"].getString());

    // The local handler plays a tempo that does not convert as none; so does the Bridge.
    const auto& bpm = data["bpm"];
    m.bpm = bpm.isString() ? fallbackOnFailure (bpm.getString()).value_or (-1.0) : -1.0;

    m.key = fromUTF8 (data["key"].getStringOrEmpty());

    // Only a floating-point number counts: the page writes whole seconds as text.
    const auto& seek = data["seek"];

    if (seek.isFloat64() && std::isfinite (seek.getFloat64()))
        m.seekSeconds = seek.getFloat64();
    else if (seek.isString())
        m.seekSeconds = fallbackOnFailure (seek.getString()).value_or (0.0);

    if (data.hasMember ("loopStart") && data.hasMember ("loopEnd"))
    {
        const auto start = ForwardedRequest::timeValueToSeconds (data["loopStart"]);
        const auto end = ForwardedRequest::timeValueToSeconds (data["loopEnd"]);

        if (start.has_value() && end.has_value())
            m.loopPoints = std::make_pair (*start, *end);
    }

    return buildSampleLoad (m);
}

IPCMessage playbackControl (PlaybackAction action, double value)
{
    return buildPlaybackControl ({ action, value, std::nullopt });
}

IPCMessage fetchList (const PageValue& data)
{
    const auto& files = data["files"];
    const auto count = std::min (files.size(), maxForwardedFiles);

    FetchMP3sMessage m;
    std::size_t bytes = 0;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& text = files.element (i).getString();

        if (! PageAddress::hasAcceptableLength (text))
            continue;

        if ((bytes += text.size()) > maxForwardedFileBytes)
            break;

        m.files.add (fromUTF8 (text));
    }

    return buildFetchMP3s (m);
}

/** Reads decimal fields separated by one character each: "0:02:500" gives 0, 2, 500. */
std::optional<std::array<double, 4>> readFields (const std::string& text, int count)
{
    std::array<double, 4> fields {};
    const char* p = text.c_str();

    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const auto value = TextToNumber::strtodInCLocale (p, &end);

        if (end == p || ! std::isfinite (value))
            return std::nullopt;

        fields[(std::size_t) i] = value;
        p = end;

        if (i + 1 < count)
        {
            if (*p == 0)
                return std::nullopt;

            ++p;
        }
    }

    return fields;
}
} // namespace

//==============================================================================
std::optional<IPCMessage> ForwardedRequest::toMessage (const juce::String& name, const PageValue& data,
                                                       const Settings& settings)
{
    if (name == "Plugin::playMP3")
        return sampleLoad (data);

    if (name == "Plugin::pauseMP3")
        return playbackControl (PlaybackAction::pause, 0.0);

    if (name == "Plugin::stopMP3")
        return playbackControl (PlaybackAction::stop, 0.0);

    if (name == "Plugin::seek")
        return playbackControl (PlaybackAction::seek, finiteDouble (data.getStringOrEmpty()));

    if (name == "Plugin::setLoop")
        return playbackControl (PlaybackAction::setLoop, booleanOr (data, false) ? 1.0 : 0.0);

    if (name == "Plugin::setVol")
        return playbackControl (PlaybackAction::setVolume, finiteDouble (data.getStringOrEmpty()));

    if (name == "Plugin::setKey")
    {
        const auto& key = data["key"];
        return buildKeyParams ({ key.isAbsent() ? juce::String ("C") : fromUTF8 (key.getStringOrEmpty()) });
    }

    if (name == "Plugin::setTranspose")
        return buildTransposeParams ({ settings.shouldPitchShift, booleanOr (data["enabled"], false) });

    if (name == "Plugin::setPitch")
    {
        const auto& pitch = data["pitch"];
        return buildPitchParams ({ pitch.isAbsent() ? 0.0f : finiteFloat (pitch.getStringOrEmpty()) });
    }

    if (name == "Plugin::setTimestretch")
    {
        const auto state = booleanOr (data["state"], settings.shouldTimestretch);
        const auto& factor = data["factor"];

        // The parameter holds the reciprocal of the page's factor.
        return buildTimestretchParams ({ state, factor.isAbsent() ? 1.0 / (double) settings.timestretchFactor
                                                                  : finiteDouble (factor.getStringOrEmpty()) });
    }

    if (name == "Plugin::setReverse")
        return buildReverseParams ({ booleanOr (data["reverse"], settings.shouldReverse) });

    if (name == "Plugin::setTonality")
    {
        const auto& tonality = data["tonality"];
        return buildTonalityParams ({ tonality.isAbsent() ? juce::String ("major") : fromUTF8 (tonality.getStringOrEmpty()) });
    }

    if (name == "Plugin::fetchMP3s")
        return fetchList (data);

    return std::nullopt;
}

std::optional<double> ForwardedRequest::timeValueToSeconds (const PageValue& value)
{
    if (value.isInt64())
        return (double) value.getInt64();

    if (value.isFloat64())
        return std::isfinite (value.getFloat64()) ? std::optional<double> (value.getFloat64()) : std::nullopt;

    if (! value.isString())
        return std::nullopt;

    const auto& text = value.getString();
    const auto colons = (int) std::count (text.begin(), text.end(), ':');

    if (text.empty() || colons > 3)
        return std::nullopt;

    const auto fields = readFields (text, colons + 1);

    if (! fields.has_value())
        return std::nullopt;

    const auto& f = *fields;

    switch (colons)
    {
        case 0:  return f[0];
        case 1:  return f[0] * 60.0 + f[1];
        case 2:  return f[0] * 60.0 + f[1] + f[2] / 1000.0;
        default: return f[0] * 3600.0 + f[1] * 60.0 + f[2] + f[3] / 1000.0;
    }
}
} // namespace vorn::ipc
