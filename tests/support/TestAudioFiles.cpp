#include "tests/support/TestAudioFiles.h"

#include "platform/SampleFormats.h"

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <vector>

namespace TestAudioFiles
{
bool writeWav (const juce::File& file, double sampleRate, int numChannels, int numSamples, double frequency)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate + c));

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());

    if (out == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), sampleRate, (unsigned int) numChannels, 16, {}, 0));

    if (writer == nullptr)
        return false;

    out.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double frequency)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate + c));

    return buffer;
}

juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& samples, double sampleRate,
                          int bitsPerSample)
{
    juce::MemoryBlock data;
    auto* stream = new juce::MemoryOutputStream (data, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, sampleRate, (unsigned int) samples.getNumChannels(), bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        delete stream;
        return {};
    }

    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset();
    return data;
}

juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample)
{
    juce::MemoryBlock data;
    auto* encoder = FLAC__stream_encoder_new();

    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* client)
    {
        static_cast<juce::MemoryBlock*> (client)->append (buffer, bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };

    FLAC__stream_encoder_set_channels (encoder, (uint32_t) samples.getNumChannels());
    FLAC__stream_encoder_set_bits_per_sample (encoder, (uint32_t) bitsPerSample);
    FLAC__stream_encoder_set_sample_rate (encoder, (uint32_t) sampleRate);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) samples.getNumSamples());
    FLAC__stream_encoder_set_compression_level (encoder, 5);

    std::vector<FLAC__int32> interleaved ((size_t) (samples.getNumChannels() * samples.getNumSamples()));
    const auto fullScale = (double) (1ll << (bitsPerSample - 1));

    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int c = 0; c < samples.getNumChannels(); ++c)
            interleaved[(size_t) (i * samples.getNumChannels() + c)]
                = (FLAC__int32) juce::jlimit (-fullScale, fullScale - 1.0, std::round (samples.getSample (c, i) * fullScale));

    const bool ok = FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &data) == FLAC__STREAM_ENCODER_INIT_STATUS_OK
                 && FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (uint32_t) samples.getNumSamples())
                 && FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return ok ? data : juce::MemoryBlock();
}

bool encodeMp3 (const juce::File& wav, const juce::File& mp3, const juce::StringArray& extraArguments)
{
    juce::ChildProcess lame;
    juce::StringArray arguments { "lame", "--quiet", "-b", "128" };
    arguments.addArray (extraArguments);
    arguments.addArray ({ wav.getFullPathName(), mp3.getFullPathName() });

    if (! lame.start (arguments))
        return false;

    return lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0 && mp3.existsAsFile();
}

juce::AudioBuffer<float> read (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    SampleFormats::registerAll (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    return buffer;
}
} // namespace TestAudioFiles
