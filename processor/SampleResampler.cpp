#include "processor/SampleResampler.h"

#include <soxr.h>

#include <cmath>
#include <limits>

bool SampleResampler::isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

bool SampleResampler::ratesMatch (double sourceRate, double targetRate) noexcept
{
    return juce::approximatelyEqual (sourceRate, targetRate);
}

juce::int64 SampleResampler::outputLength (juce::int64 inputLength, double sourceRate, double targetRate) noexcept
{
    const double ratio = targetRate / sourceRate;
    return (juce::int64) std::ceil (ratio * (double) inputLength);
}

std::optional<juce::AudioBuffer<float>> SampleResampler::resample (juce::AudioBuffer<float> samples,
                                                                   double sourceRate, double targetRate,
                                                                   const std::function<bool()>& shouldStop)
{
    if (! isUsableRate (sourceRate) || ! isUsableRate (targetRate))
        return std::nullopt;

    if (ratesMatch (sourceRate, targetRate))
        return samples;

    const auto length = outputLength (samples.getNumSamples(), sourceRate, targetRate);

    if (length < 0 || length > std::numeric_limits<int>::max())
        return std::nullopt;

    juce::AudioBuffer<float> output (samples.getNumChannels(), (int) length);
    output.clear();

    // soxr's one-shot default is low quality; the catalogue wants the best filter.
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);

    for (int channel = 0; channel < samples.getNumChannels(); ++channel)
    {
        if (shouldStop != nullptr && shouldStop())
            return std::nullopt;

        size_t produced = 0;
        const auto error = soxr_oneshot (sourceRate, targetRate, 1,
                                         samples.getReadPointer (channel), (size_t) samples.getNumSamples(), nullptr,
                                         output.getWritePointer (channel), (size_t) length, &produced,
                                         &io, &quality, nullptr);

        // soxr may deliver a sample or so less than the exact length; the rest stays silent.
        if (error != nullptr)
            return std::nullopt;
    }

    return output;
}
