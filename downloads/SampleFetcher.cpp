#include "downloads/SampleFetcher.h"

#include "downloads/HttpGet.h"
#include "platform/SampleFormats.h"
#include "platform/SampleResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <limits>
#include <new>

namespace
{
bool fitsInMemoryLimit (int channels, juce::int64 length)
{
    return length >= 0
        && length <= std::numeric_limits<int>::max()
        && (juce::int64) channels * length <= SampleFetcher::maxDecodedBytes / (juce::int64) sizeof (float);
}

/** The length to decode, or -1 when the sample breaks a limit: checked for the
    decoded buffer and for the resampled one before either exists. */
juce::int64 acceptableLength (const juce::AudioFormatReader& reader, juce::int64 encodedBytes, double targetRate)
{
    const auto rate = reader.sampleRate;
    const auto channels = (int) reader.numChannels;

    if (! SampleResampler::isUsableRate (rate) || rate > SampleFetcher::maxSampleRate
        || channels < 1 || channels > SampleFetcher::maxChannels || reader.lengthInSamples < 0)
        return -1;

    const auto length = juce::jmin (reader.lengthInSamples, SampleFormats::longestPossibleLength (reader, encodedBytes));

    if ((double) length / rate > SampleFetcher::maxLengthSeconds
        || ! fitsInMemoryLimit (channels, length)
        || ! fitsInMemoryLimit (channels, SampleResampler::outputLength (length, rate, targetRate)))
        return -1;

    return length;
}

/** NaN and infinities become 0; finite values are held within ±maxSampleMagnitude. */
void makeFiniteAndBounded (juce::AudioBuffer<float>& buffer, int start, int count)
{
    constexpr auto limit = SampleFetcher::maxSampleMagnitude;
    constexpr juce::uint32 exponentBits = 0x7f800000;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* const samples = buffer.getWritePointer (c, start);

        for (int i = 0; i < count; ++i)
        {
            // Found by its bits: NaN fails every comparison, so the clamp would keep it.
            juce::uint32 bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            const auto value = (bits & exponentBits) == exponentBits ? 0.0f : samples[i];
            samples[i] = value > limit ? limit : (value < -limit ? -limit : value);
        }
    }
}

/** Reads the whole sample, each piece made finite and bounded while it is still in
    the cache. */
bool readAll (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, StopSignal& stop)
{
    constexpr int piece = 1 << 16;

    for (int start = 0; start < buffer.getNumSamples(); start += piece)
    {
        if (stop.isStopRequested())
            return false;

        const auto count = juce::jmin (piece, buffer.getNumSamples() - start);

        if (! reader.read (&buffer, start, count, start, true, true))
            return false;

        makeFiniteAndBounded (buffer, start, count);
    }

    return true;
}
} // namespace

std::optional<SampleFetcher::Sample> SampleFetcher::fetch (const juce::URL& url, double targetRate, StopSignal& stop)
{
    if (! HttpGet::isAllowed (url) || ! SampleResampler::isUsableRate (targetRate))
        return std::nullopt;

    std::optional<juce::MemoryBlock> body;
    {
        HttpGet request (url, stop);
        body = request.readBody (maxDownloadBytes);
    }

    if (! body.has_value())
        return std::nullopt;

    return decode (*body, targetRate, stop);
}

std::optional<SampleFetcher::Sample> SampleFetcher::decode (const juce::MemoryBlock& data, double targetRate, StopSignal& stop)
{
    if (! SampleResampler::isUsableRate (targetRate))
        return std::nullopt;

    juce::AudioFormatManager formats;
    SampleFormats::registerAll (formats);

    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, false)));

    if (reader == nullptr)
        return std::nullopt;

    const auto length = acceptableLength (*reader, (juce::int64) data.getSize(), targetRate);

    if (length < 0)
        return std::nullopt;

    try
    {
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) length);

        if (! readAll (*reader, buffer, stop))
            return std::nullopt;

        const auto sourceRate = reader->sampleRate;
        reader.reset();

        auto resampled = SampleResampler::resample (std::move (buffer), sourceRate, targetRate,
                                                    [&stop] { return stop.isStopRequested(); });

        if (! resampled.has_value() || stop.isStopRequested())
            return std::nullopt;

        return Sample { std::move (*resampled), targetRate };
    }
    catch (const std::bad_alloc&)
    {
        // Within the limits an allocation can still fail on a busy machine; the load
        // fails instead of the process.
        return std::nullopt;
    }
}
