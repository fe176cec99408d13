#include "platform/LibFlacAudioFormat.h"
#include "platform/Mpg123AudioFormat.h"
#include "platform/SampleFormats.h"
#include "tests/support/TestAudioFiles.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock mp3Bytes()
{
    const auto folder = TestEnvironment::home().getChildFile ("sample-formats");
    folder.createDirectory();
    const auto wav = folder.getChildFile ("tone.wav");
    const auto mp3 = folder.getChildFile ("tone.mp3");
    juce::MemoryBlock data;

    if (TestAudioFiles::writeWav (wav, 44100.0, 2, 44100, 1000.0) && TestAudioFiles::encodeMp3 (wav, mp3))
        mp3.loadFileAsData (data);

    return data;
}

std::unique_ptr<juce::AudioFormatReader> readerFor (juce::AudioFormat& format, const juce::MemoryBlock& data)
{
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::MemoryInputStream (data, false), true));
}

juce::AudioBuffer<float> readRange (juce::AudioFormatReader& reader, juce::int64 start, int length)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, length);
    buffer.clear();
    EXPECT_TRUE (reader.read (&buffer, 0, length, start, true, true));
    return buffer;
}
} // namespace

TEST (SampleFormats, ReadersAnswerReadsAnywhereAsTheyDecodeInOrder)
{
    Mpg123AudioFormat mp3;
    LibFlacAudioFormat flac;
    const auto tone = TestAudioFiles::sine (2, 44100, 44100.0, 1000.0);

    struct Case { const char* name; juce::AudioFormat& format; juce::MemoryBlock data; };

    for (const auto& c : { Case { "MP3", mp3, mp3Bytes() },
                           Case { "FLAC", flac, TestAudioFiles::encodeFlac (tone, 44100.0, 24) } })
    {
        SCOPED_TRACE (c.name);
        auto reader = readerFor (c.format, c.data);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, 44100);
        const auto whole = readRange (*reader, 0, 44100);

        // Backwards, across frame boundaries, and over the end (which reads as silence).
        for (auto [start, length] : { std::pair { 30000, 5000 }, std::pair { 100, 50 }, std::pair { 4607, 9000 },
                                      std::pair { 44000, 300 } })
        {
            const auto part = readRange (*reader, start, length);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                {
                    const auto expected = start + i < 44100 ? whole.getSample (ch, start + i) : 0.0f;
                    ASSERT_NEAR (part.getSample (ch, i), expected, 1.0e-6f) << "from " << start << ", at " << i;
                }
        }
    }
}

TEST (SampleFormats, ReadersThatCannotOpenLeaveTheStreamWithItsOwner)
{
    // The format manager tries one format after another on the same stream: a
    // format that deleted it on refusal would hand the next one freed memory.
    Mpg123AudioFormat mp3;
    LibFlacAudioFormat flac;
    juce::WavAudioFormat wav;
    const auto pcm = TestAudioFiles::encode (wav, TestAudioFiles::sine (1, 2000, 44100.0), 44100.0, 16);
    const juce::MemoryBlock page ("<html><body>Not audio</body></html>", 35);
    juce::MemoryBlock noise (4096);
    juce::Random random (7);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    for (auto* format : std::initializer_list<juce::AudioFormat*> { &mp3, &flac })
        for (const auto* data : std::initializer_list<const juce::MemoryBlock*> { &pcm, &page, &noise })
        {
            juce::MemoryInputStream stream (*data, false);
            EXPECT_EQ (format->createReaderFor (&stream, false), nullptr) << format->getFormatName();
            EXPECT_TRUE (stream.setPosition (0));
            EXPECT_EQ (stream.getTotalLength(), (juce::int64) data->getSize());
        }
}

TEST (SampleFormats, FlacReadsEveryBitDepthAtFullScale)
{
    LibFlacAudioFormat flac;
    juce::AudioBuffer<float> extremes (1, 4);
    extremes.setSample (0, 0, -1.0f);
    extremes.setSample (0, 1, 0.5f);
    extremes.setSample (0, 2, -0.25f);
    extremes.setSample (0, 3, 0.0f);

    for (int bits : { 8, 12, 16, 20, 24, 32 })
    {
        auto reader = readerFor (flac, TestAudioFiles::encodeFlac (extremes, 48000.0, bits));
        ASSERT_NE (reader, nullptr) << bits;
        const auto decoded = readRange (*reader, 0, 4);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (decoded.getSample (0, i), extremes.getSample (0, i)) << bits << " bits, sample " << i;
    }
}
