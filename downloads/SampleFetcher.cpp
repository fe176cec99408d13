#include "downloads/SampleFetcher.h"

#include "downloads/HttpGet.h"
#include "platform/SampleFormats.h"
#include "platform/SampleResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <new>

namespace
{
bool readerIsAcceptable (const juce::AudioFormatReader& reader)
{
    return SampleResampler::isUsableRate (reader.sampleRate)
        && reader.numChannels > 0
        && reader.lengthInSamples >= 0
        && reader.lengthInSamples <= std::numeric_limits<int>::max()
        && reader.sampleRate <= SampleFetcher::maxSampleRate
        && (double) reader.lengthInSamples / reader.sampleRate <= SampleFetcher::maxLengthSeconds
        && (juce::int64) reader.numChannels * reader.lengthInSamples * (juce::int64) sizeof (float)
               <= SampleFetcher::maxDecodedBytes;
}

bool readAll (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, StopSignal& stop)
{
    constexpr int piece = 1 << 18;

    for (int start = 0; start < buffer.getNumSamples(); start += piece)
    {
        if (stop.isStopRequested())
            return false;

        const auto count = juce::jmin (piece, buffer.getNumSamples() - start);

        if (! reader.read (&buffer, start, count, start, true, true))
            return false;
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

    if (reader == nullptr || ! readerIsAcceptable (*reader))
        return std::nullopt;

    try
    {
        // A header may claim far more audio than the data holds; such a sample fails
        // here instead of ending the process.
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);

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
        return std::nullopt;
    }
}
