#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <optional>

/** Converts a whole decoded sample to another sample rate, for the loader and the
    catalogue pre-fetch, with a very-high-quality linear-phase filter. The result
    has exactly ceil(target / source × length) samples per channel; when the two
    rates are (nearly) equal the buffer passes through untouched.

    Each channel is fed to the resampler in pieces and written straight into an
    output allocated once at its final size: handing the resampler a whole long
    channel makes it grow its buffers step by step, which costs more than the
    filtering itself and serialises parallel loads on the process's memory map.

    The second half of the channels (of a stereo sample, the right one) is resampled
    on a helper thread at the same time, which halves the wait for a long sample.

    Threading: stateless; any thread except the audio thread (it allocates and
    starts a thread). shouldStop is called only on the calling thread.
*/
class SampleResampler
{
public:
    /** Input samples per channel handed to the resampler at a time; shouldStop is
        asked before each piece of the calling thread's channels, and the helper
        thread stops within one piece of it. */
    static constexpr int pieceLength = 1 << 15;

    /** The resampled buffer, or nothing when a rate is not positive and finite, the
        result would not fit a 32-bit sample count, the resampler fails, or
        shouldStop returned true before a piece. */
    static std::optional<juce::AudioBuffer<float>> resample (juce::AudioBuffer<float> samples,
                                                             double sourceRate, double targetRate,
                                                             const std::function<bool()>& shouldStop = {});

    /** The length resample() gives a channel of inputLength samples: inputLength when
        the rates match, else ceil (target / source × length) with the ratio computed
        first, in double precision. -1 for unusable rates or a negative length; the
        largest int64 when the result does not fit one. */
    static juce::int64 outputLength (juce::int64 inputLength, double sourceRate, double targetRate) noexcept;

    /** Whether the rates count as equal (no resampling). */
    static bool ratesMatch (double sourceRate, double targetRate) noexcept;

    /** Whether a rate can be used at all: positive and finite. */
    static bool isUsableRate (double rate) noexcept;
};
