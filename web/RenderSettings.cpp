#include "web/RenderSettings.h"

#include "processor/KeyNames.h"
#include "processor/PluvexAudioProcessor.h"

#include <charconv>
#include <cmath>

namespace
{
/** The integer remainder raised into 0..11. */
int wrapKey (int index) noexcept
{
    return ((index % KeyNames::numKeys) + KeyNames::numKeys) % KeyNames::numKeys;
}

/** Cut toward zero; values no int holds (not from the parameters) count as 0. */
int wholePart (float value) noexcept
{
    return std::isfinite (value) && std::abs (value) < 1.0e6f ? (int) value : 0;
}
} // namespace

RenderSettings RenderSettings::read (PluvexAudioProcessor& processor)
{
    auto& parameters = processor.getParameterManager();
    const auto isOn = [&parameters] (const char* id) { return parameters.getValue (id) != 0.0f; };

    RenderSettings s;
    s.key = parameters.getValue ("key");
    s.shift = parameters.getValue ("shift");
    s.shouldPitchShift = isOn ("should_pitch_shift");
    s.shouldLockKey = isOn ("should_lock_key");
    s.shouldTimestretch = isOn ("should_timestretch");
    s.timestretchFactor = parameters.getValue ("timestretch_factor");
    s.bpm = parameters.getValue ("bpm");
    s.shouldReverse = isOn ("should_reverse");
    s.sampleTempo = processor.getSampleTempo();
    s.sampleKey = processor.getSampleKey();
    return s;
}

bool RenderSettings::needsProcessing() const noexcept
{
    return shouldPitchShift || shouldTimestretch || timestretchFactor != 1.0f;
}

juce::String RenderSettings::baseName (const juce::String& fileName)
{
    const auto name = fileName.fromLastOccurrenceOf ("/", false, false);
    const auto dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

juce::String RenderSettings::tempoText (float tempo)
{
    char buffer[64] {};
    const auto result = std::to_chars (std::begin (buffer), std::end (buffer) - 1, (double) tempo,
                                       std::chars_format::general, 6);
    return result.ec == std::errc() ? juce::String (buffer, (size_t) (result.ptr - buffer)) : juce::String ("0");
}

juce::String RenderSettings::processedFileName (const juce::String& sourceFileName) const
{
    auto name = baseName (sourceFileName);

    if (shouldLockKey)
        name << "_" << KeyNames::nameOf (wrapKey (wholePart (key) + wholePart (shift) + KeyNames::numKeys));

    if (timestretchFactor != 0.0f)
        name << "_" << tempoText ((shouldTimestretch ? bpm : sampleTempo) / timestretchFactor);

    if (shouldReverse)
        name << "_reversed";

    return name + ".wav";
}

double RenderSettings::semitones() const noexcept
{
    auto result = (double) shift;

    // A sample without a key takes part as the index -1, as in live playback.
    if (shouldLockKey)
        result += wrapKey (wholePart (key) - sampleKey + 6) - 6;

    return result;
}

double RenderSettings::pitchRatio() const noexcept
{
    return shouldPitchShift ? std::pow (2.0, semitones() / 12.0) : 1.0;
}

double RenderSettings::tempoRatio() const noexcept
{
    const auto q = shouldTimestretch && sampleTempo > 0.0f && bpm > 0.0f ? (double) sampleTempo / (double) bpm : 1.0;
    return q * (double) timestretchFactor;
}

bool RenderSettings::passesThrough() const noexcept
{
    return tempoRatio() == 1.0 && ! shouldPitchShift;
}
