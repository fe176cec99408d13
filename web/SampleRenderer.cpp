/*
 * Turns an opened audio reader into a finished WAV file in three stages: decode into one float
 * buffer, process that buffer, then encode and write it. render() runs the stages in this order
 * and moves the decoded buffer into the second, so the samples are not copied on the way in. A
 * stage reports failure by an empty optional or false, which render() turns into a Result; nothing
 * is kept between calls. Sizes follow from the reader's length and the settings' ratios, so both
 * are checked before the large buffers are made.
 */
#include "web/SampleRenderer.h"

#include "downloads/SampleFetcher.h"
#include "framework/TemporaryFileWriter.h"
#include "platform/SampleFormats.h"
#include "web/RenderSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <new>

namespace
{
// Frames decoded between two stop queries: 65536, about 1.5 seconds of sound at 44.1 kHz.
constexpr int readPiece = 1 << 16;
constexpr int bitsPerSample = 24;
constexpr size_t fileBufferBytes = 16384;

bool stopRequested (const SampleRenderer::StopQuery& shouldStop)
{
    // An empty query means that the render cannot be stopped. The null test comes first because
    // calling an empty function would throw.
    return shouldStop != nullptr && shouldStop();
}

/** Whether a buffer of this shape stays within the decoded-sample limits. */
bool withinLimits (int channels, double frames, double sampleRate)
{
    // Worked out in double, so a huge length cannot overflow on the way, and a NaN length fails
    // the first comparison. Which limit is met first depends on the rate: 30 minutes of stereo
    // take 691,200,000 bytes at 48 kHz and pass, but 1,382,400,000 at 96 kHz, which is over the 1
    // GiB limit.
    return frames >= 0.0
        && frames <= (double) std::numeric_limits<int>::max() - TimeStretchKit::maximumFrames
        && frames / sampleRate <= SampleFetcher::maxLengthSeconds
        && (double) channels * frames * (double) sizeof (float) <= (double) SampleFetcher::maxDecodedBytes;
}

/** Not finite becomes 0; the rest is held within the playback's bound. */
void makeFiniteAndBounded (juce::AudioBuffer<float>& buffer, int start, int count)
{
    constexpr auto limit = SampleFetcher::maxSampleMagnitude;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch, start);

        // Finiteness needs its own test: a NaN compares false with both limits, so jlimit would
        // let it through. An infinity also becomes 0, not the limit.
        for (int i = 0; i < count; ++i)
            samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-limit, limit, samples[i]) : 0.0f;
    }
}

void reverse (juce::AudioBuffer<float>& samples)
{
    for (int ch = 0; ch < samples.getNumChannels(); ++ch)
    {
        auto* data = samples.getWritePointer (ch);
        std::reverse (data, data + samples.getNumSamples());
    }
}
} // namespace

//==============================================================================
std::optional<juce::AudioBuffer<float>> SampleRenderer::readSource (juce::AudioFormatReader& reader, juce::int64 sourceBytes,
                                                                    const StopQuery& shouldStop)
{
    const auto channels = (int) reader.numChannels;
    // The rate test below is a negated range so that a NaN rate, which fails both comparisons, is
    // refused too.
    const auto rate = reader.sampleRate;

    // The engine renders two channels, at the rates it knows.
    if (channels < 1 || channels > SampleFetcher::maxChannels || ! (rate >= minimumSampleRate && rate <= maximumSampleRate)
        || reader.lengthInSamples < 0)
        return std::nullopt;

    // The smaller length decides the allocation, so a short file whose header claims hours of
    // sound cannot ask for the memory of hours.
    const auto length = juce::jmin (reader.lengthInSamples, SampleFormats::longestPossibleLength (reader, sourceBytes));

    if (! withinLimits (channels, (double) length, rate))
        return std::nullopt;

    // The cast keeps the value, as withinLimits() has held it inside the int range. The new buffer
    // is not cleared: each piece is filled below, or the whole buffer is given up.
    juce::AudioBuffer<float> samples (channels, (int) length);

    for (int start = 0; start < samples.getNumSamples(); start += readPiece)
    {
        if (stopRequested (shouldStop))
            return std::nullopt;

        // The last piece may be shorter: 150,000 frames are read as 65,536, 65,536 and 18,928.
        const auto count = juce::jmin (readPiece, samples.getNumSamples() - start);

        if (! reader.read (&samples, start, count, start, true, true))
            return std::nullopt;

        // Done before any processing, since one NaN would spread through every sum it enters.
        makeFiniteAndBounded (samples, start, count);
    }

    return samples;
}

//==============================================================================
std::optional<juce::AudioBuffer<float>> SampleRenderer::renderProcessedBuffer (juce::AudioBuffer<float> source,
                                                                               double sampleRate,
                                                                               const RenderSettings& settings,
                                                                               const TimeStretcher::KitFactory& kit,
                                                                               const StopQuery& shouldStop, Result& why)
{
    // On this path the samples are neither scaled nor trimmed: normaliseAndTrim() runs only on
    // what the engine has rendered.
    if (settings.passesThrough())
    {
        // The name says "_reversed" whenever reverse is on, so the sound is reversed too.
        if (settings.shouldReverse)
            reverse (source);

        return source;
    }

    // With time-stretch on, a factor of 1, a sample at 120 and a target of 100, the tempo ratio is
    // 1.2, so 10 seconds become 12.
    const auto tempo = settings.tempoRatio();
    const auto pitch = settings.pitchRatio();
    const auto length = (double) source.getNumSamples();

    // The engine sizes its own output from these: nothing past its limits reaches it.
    const auto within = [] (double value, float low, float high)
    {
        return std::isfinite (value) && value >= (double) low && value <= (double) high;
    };

    // The ratios are tested first, so the output length is worked out only from a finite tempo.
    if (! within (tempo, TimeStretchKit::minimumStretch, TimeStretchKit::maximumStretch)
        || ! within (pitch, TimeStretchKit::minimumPitch, TimeStretchKit::maximumPitch)
        || ! withinLimits (source.getNumChannels(), std::ceil (length * tempo), sampleRate))
    {
        // "why" is written only on the paths that return nothing; a caller reads it only then.
        why = Result::renderRefused;
        return std::nullopt;
    }

    TimeStretcher engine (kit);
    engine.prepare (sampleRate, source.getNumChannels(), TimeStretchKit::maximumFrames);
    engine.setStretchFactor ((float) tempo);
    engine.setPitchFactor ((float) pitch);

    juce::AudioBuffer<float> rendered (source.getNumChannels(), 0);

    // The ratios have been checked by now, so a false return is reported as a stop.
    if (! engine.renderOffline (source, rendered, shouldStop))
    {
        why = Result::stopped;
        return std::nullopt;
    }

    source.setSize (0, 0); // what the result needs instead, as early as it can go

    // This must come before the reversal: the silence to cut is at the end of the forward sound.
    // After it, the cut would take the sample's own silent lead-in and leave the tail as silence
    // at the start.
    normaliseAndTrim (rendered);

    if (settings.shouldReverse)
        reverse (rendered);

    return rendered;
}

void SampleRenderer::normaliseAndTrim (juce::AudioBuffer<float>& samples)
{
    float peak = 0.0f;

    for (int ch = 0; ch < samples.getNumChannels(); ++ch)
        peak = juce::jmax (peak, samples.getMagnitude (ch, 0, samples.getNumSamples()));

    // One gain for all channels keeps their balance: peaks of 0.5 and 2.0 become 0.25 and 1.0.
    // Quieter sound is not raised.
    if (peak > 1.0f)
        samples.applyGain (1.0f / peak);

    auto end = samples.getNumSamples();

    const auto silentAt = [&samples] (int i)
    {
        for (int ch = 0; ch < samples.getNumChannels(); ++ch)
            if (samples.getSample (ch, i) != 0.0f)
                return false;

        return true;
    };

    // Frames of 0.2, 0, 0.1, 0, 0 keep the first three, inner zero included. Wholly silent sound
    // ends with no frames.
    while (end > 0 && silentAt (end - 1))
        --end;

    // Keeps the contents and the present allocation, so trimming needs no second buffer.
    samples.setSize (samples.getNumChannels(), end, true, false, true);
}

//==============================================================================
bool SampleRenderer::writeProcessedWAV (const juce::AudioBuffer<float>& samples, const juce::File& target, double sampleRate)
{
    const auto channels = samples.getNumChannels();

    if (channels < 1 || target == juce::File())
        return false;

    // The WAV writer goes back to its header at the end, which the temporary file's
    // stream cannot do: the file is made in memory and then written in one pass.
    const auto dataBytes = (size_t) channels * (size_t) samples.getNumSamples() * (size_t) (bitsPerSample / 8);
    // Sized ahead so that the stream need not grow while encoding: one second of 48 kHz stereo is
    // 288,000 data bytes. A plain pointer, because a writer that is made owns the stream and
    // deletes it.
    auto* memory = new juce::MemoryOutputStream (dataBytes + 256);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (memory, sampleRate,
                                                                         juce::AudioChannelSet::canonicalChannelSet (channels),
                                                                         bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        delete memory; // not taken over by a writer that was never made
        return false;
    }

    // flush() writes the final header, so the memory holds the whole file.
    if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()) || ! writer->flush())
        return false;

    // The disk is touched only once encoding has succeeded. The writer must outlive this step, as
    // the bytes being written belong to its stream.
    pluvex::TemporaryFileWriter file (target, pluvex::TemporaryFileWriter::Sync::bySystem, fileBufferBytes);
    return file.write (memory->getData(), memory->getDataSize()) && file.commit ((juce::int64) memory->getDataSize());
}

//==============================================================================
SampleRenderer::Result SampleRenderer::render (juce::AudioFormatReader& reader, juce::int64 sourceBytes, const juce::File& target,
                                               const RenderSettings& settings, const TimeStretcher::KitFactory& kit,
                                               const StopQuery& shouldStop)
{
    try
    {
        auto source = readSource (reader, sourceBytes, shouldStop);

        // An empty result can mean a refusal or a stop, so the query is asked again. It must
        // therefore go on answering true once it has done so.
        if (! source.has_value())
            return stopRequested (shouldStop) ? Result::stopped : Result::sourceRefused;

        auto why = Result::written;
        const auto rate = reader.sampleRate;
        auto rendered = renderProcessedBuffer (std::move (*source), rate, settings, kit, shouldStop, why);

        if (! rendered.has_value())
            return why;

        // The last chance to stop: the write that follows runs to its end.
        if (stopRequested (shouldStop))
            return Result::stopped;

        return writeProcessedWAV (*rendered, target, rate) ? Result::written : Result::writeFailed;
    }
    catch (const std::bad_alloc&)
    {
        // Within the limits an allocation can still fail on a busy machine.
        return Result::writeFailed;
    }
}
