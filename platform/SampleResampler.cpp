#include "platform/SampleResampler.h"

#include <soxr.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

namespace
{
struct SoxrDeleter
{
    void operator() (soxr_t resampler) const noexcept { soxr_delete (resampler); }
};

using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

SoxrHandle makeResampler (double sourceRate, double targetRate)
{
    // The library's default is lower quality; the catalogue wants the best filter.
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto runtime = soxr_runtime_spec (1);

    soxr_error_t error = nullptr;
    SoxrHandle resampler (soxr_create (sourceRate, targetRate, 1, &error, &io, &quality, &runtime));

    if (error != nullptr)
        resampler.reset();

    return resampler;
}

/** Resamples one channel into exactly outputLength samples; false on a resampler
    error or a stop. */
bool resampleChannel (soxr_t resampler, const float* input, size_t inputLength,
                      float* output, size_t outputLength, const std::function<bool()>& shouldStop)
{
    size_t consumed = 0, produced = 0;

    while (consumed < inputLength && produced < outputLength)
    {
        if (shouldStop != nullptr && shouldStop())
            return false;

        const auto piece = std::min ((size_t) SampleResampler::pieceLength, inputLength - consumed);
        size_t used = 0, written = 0;

        if (soxr_process (resampler, input + consumed, piece, &used, output + produced,
                          outputLength - produced, &written) != nullptr)
            return false;

        consumed += used;
        produced += written;

        // With room left for output the resampler always takes input; if it ever
        // did not, the loop would never end.
        if (used == 0 && written == 0)
            return false;
    }

    // End of input: drain what the filter still holds. Each call with no input
    // either delivers samples or has nothing left, so this ends.
    while (produced < outputLength)
    {
        size_t written = 0;

        if (soxr_process (resampler, nullptr, 0, nullptr, output + produced, outputLength - produced, &written) != nullptr)
            return false;

        if (written == 0)
            break;

        produced += written;
    }

    // The filter may end a sample or so short of the exact length; the rest is silence.
    std::fill (output + produced, output + outputLength, 0.0f);
    return true;
}

/** Resamples channels [first, end) of the input into the output, each with a fresh
    filter (no state of one channel reaches the next). Takes the channels' pointers,
    not the buffers: two threads share the buffers, and asking a juce::AudioBuffer for
    a write pointer writes to the buffer itself. */
bool resampleChannels (const float* const* input, size_t inputLength, float* const* output, size_t outputLength,
                       int first, int end, double sourceRate, double targetRate, const std::function<bool()>& shouldStop)
{
    for (int channel = first; channel < end; ++channel)
    {
        const auto resampler = makeResampler (sourceRate, targetRate);

        if (resampler == nullptr
            || ! resampleChannel (resampler.get(), input[channel], inputLength, output[channel], outputLength, shouldStop))
            return false;
    }

    return true;
}
} // namespace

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
    if (! isUsableRate (sourceRate) || ! isUsableRate (targetRate) || inputLength < 0)
        return -1;

    if (ratesMatch (sourceRate, targetRate))
        return inputLength;

    const double ratio = targetRate / sourceRate;
    const double length = std::ceil (ratio * (double) inputLength);

    // Converting a double beyond the int64 range is undefined, and the ratio of two
    // finite rates can be as large as a double gets.
    if (! (length < 0x1p63))
        return std::numeric_limits<juce::int64>::max();

    return (juce::int64) length;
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
    const auto channels = samples.getNumChannels();
    const auto* const* input = samples.getArrayOfReadPointers();
    auto* const* outputChannels = output.getArrayOfWritePointers();
    const auto inputLength = (size_t) samples.getNumSamples();
    const auto outputSize = (size_t) output.getNumSamples();

    // The helper never calls shouldStop (the caller's function need not be
    // thread-safe): it follows this flag, which either side sets when it stops.
    std::atomic<bool> stopped { false };
    const std::function<bool()> stopHere = [&]
    {
        if (! stopped.load() && shouldStop != nullptr && shouldStop())
            stopped = true;

        return stopped.load();
    };
    const std::function<bool()> stopThere = [&] { return stopped.load(); };

    auto split = channels - channels / 2;
    bool helperSucceeded = true;
    std::thread helper;

    if (split < channels)
    {
        try
        {
            helper = std::thread ([&]
            {
                helperSucceeded = resampleChannels (input, inputLength, outputChannels, outputSize, split, channels,
                                                   sourceRate, targetRate, stopThere);

                if (! helperSucceeded)
                    stopped = true;
            });
        }
        catch (const std::system_error&)
        {
            split = channels;  // no thread to be had: this one does every channel
        }
    }

    const auto succeeded = resampleChannels (input, inputLength, outputChannels, outputSize, 0, split,
                                             sourceRate, targetRate, stopHere);

    if (! succeeded)
        stopped = true;

    if (helper.joinable())
        helper.join();

    if (! succeeded || ! helperSucceeded)
        return std::nullopt;

    return output;
}
