#pragma once

#include "processor/TimeStretcher.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <optional>

namespace juce
{
class AudioFormatReader;
}

class RenderSettings;

/** Renders one sample file with the player's settings into a 24-bit WAV file: the
    whole source is read into memory, stretched and shifted offline by an engine of
    the render's own, scaled down when it peaks above 1, cut at its trailing digital
    silence, reversed when asked, and written at the source's rate and channel count.

    Everything from outside is bounded before it is allocated: sources are refused
    past the decoded-sample limits of SampleFetcher (two channels, 30 minutes, 1 GiB)
    or at a rate the engine cannot work at, and renders whose ratios are not finite or
    leave the engine's limits, or whose result would pass those limits. Samples that
    are not finite become 0, as in playback. The file goes through a temporary file, so
    a target is only ever a whole render.

    Threading: stateless; any thread but the audio thread. The stop query is asked
    between pieces of work, from the calling thread.
*/
class SampleRenderer
{
public:
    enum class Result
    {
        written,
        sourceRefused, ///< a source no render may read (channels, rate, length)
        renderRefused, ///< ratios or a result length beyond the limits
        writeFailed,
        stopped
    };

    using StopQuery = TimeStretchKit::StopQuery;

    /** The whole render of the reader's sample into target. */
    static Result render (juce::AudioFormatReader& reader, juce::int64 sourceBytes, const juce::File& target,
                          const RenderSettings& settings, const TimeStretcher::KitFactory& kit,
                          const StopQuery& shouldStop = {});

    /** The reader's samples, or nothing when the source is refused or the stop came.
        sourceBytes (the file's size) bounds what a WAV or AIFF header may claim. */
    static std::optional<juce::AudioBuffer<float>> readSource (juce::AudioFormatReader& reader, juce::int64 sourceBytes,
                                                               const StopQuery& shouldStop = {});

    /** The rendered samples; nothing with why set when the render is refused or stopped. */
    static std::optional<juce::AudioBuffer<float>> renderProcessedBuffer (juce::AudioBuffer<float> source, double sampleRate,
                                                                          const RenderSettings& settings,
                                                                          const TimeStretcher::KitFactory& kit,
                                                                          const StopQuery& shouldStop, Result& why);

    /** Scales a peak above 1 down to 1, then cuts the frames at the end where every
        channel is exactly 0. */
    static void normaliseAndTrim (juce::AudioBuffer<float>& samples);

    /** The samples as a 24-bit WAV file at the rate, with the standard channel layout
        of their count; true when the whole file is in place. */
    static bool writeProcessedWAV (const juce::AudioBuffer<float>& samples, const juce::File& target, double sampleRate);

    /** Sample rates the engine works at. */
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 384000.0;
};
