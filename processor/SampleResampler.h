#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <optional>

/** Converts a whole decoded sample to another sample rate in one pass per channel,
    for the loader and the catalogue pre-fetch, with a very-high-quality linear-phase
    filter. The result has exactly ceil(target / source × length) samples per channel;
    when the two rates are (nearly) equal the buffer passes through untouched.

    Threading: stateless; any thread except the audio thread (it allocates).
*/
class SampleResampler
{
public:
    /** The resampled buffer, or nothing when a rate is not positive and finite, the
        result would not fit a 32-bit sample count, the resampler fails, or
        shouldStop returned true between two channels. */
    static std::optional<juce::AudioBuffer<float>> resample (juce::AudioBuffer<float> samples,
                                                             double sourceRate, double targetRate,
                                                             const std::function<bool()>& shouldStop = {});

    /** ceil (target / source × length), the ratio computed first, in double precision. */
    static juce::int64 outputLength (juce::int64 inputLength, double sourceRate, double targetRate) noexcept;

    /** Whether the rates count as equal (no resampling). */
    static bool ratesMatch (double sourceRate, double targetRate) noexcept;

    /** Whether a rate can be used at all: positive and finite. */
    static bool isUsableRate (double rate) noexcept;
};
