#include "web/SampleRenderer.h"

#include "platform/SampleFormats.h"
#include "tests/support/TestAudioFiles.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ToneMeasure.h"
#include "web/RenderSettings.h"

#include "tests/support/JucePrinters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct SampleRendererTest : public ::testing::Test
{
    void SetUp() override
    {
        SampleFormats::registerAll (formats);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = TestEnvironment::home().getChildFile ("renderer").getChildFile (test->name());
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
    }

    /** Renders a sine file of this shape with the settings into folder/Out.wav. */
    SampleRenderer::Result renderSine (const RenderSettings& settings, double rate, int channels, int frames,
                                       double frequency = 440.0)
    {
        const auto source = folder.getChildFile ("Source.wav");
        EXPECT_TRUE (TestAudioFiles::writeWav (source, rate, channels, frames, frequency));
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
        EXPECT_NE (reader, nullptr);

        if (reader == nullptr)
            return SampleRenderer::Result::sourceRefused;

        return SampleRenderer::render (*reader, source.getSize(), output(), settings, TimeStretcher::renderingKit());
    }

    juce::File output() const { return folder.getChildFile ("Out.wav"); }

    juce::StringArray namesIn() const
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    juce::AudioFormatManager formats;
    juce::File folder;
};

RenderSettings pitchShift (float semitones)
{
    RenderSettings s;
    s.shouldPitchShift = true;
    s.shift = semitones;
    return s;
}

RenderSettings stretchOnly (float factor)
{
    RenderSettings s;
    s.timestretchFactor = factor;
    return s;
}
} // namespace

TEST_F (SampleRendererTest, AnOctaveUpDoublesTheFrequencyInA24BitFileOfTheSourcesShape)
{
    ASSERT_EQ (renderSine (pitchShift (12.0f), 44100.0, 2, 88200), SampleRenderer::Result::written);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "WAV file");
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);

    const auto rendered = TestAudioFiles::read (output());
    EXPECT_NEAR (ToneMeasure::peakFrequency (rendered, 8000, 80000, 44100.0, 880.0), 880.0, 880.0 * 0.01);

    // Mono at another rate stays mono at that rate.
    ASSERT_EQ (renderSine (pitchShift (-3.0f), 48000.0, 1, 48000), SampleRenderer::Result::written);
    reader.reset (formats.createReaderFor (output()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (namesIn(), juce::StringArray ({ "Out.wav", "Source.wav" }));
}

TEST_F (SampleRendererTest, TempoRatiosGiveExactlyTheExpectedLength)
{
    for (const auto factor : { 0.5f, 1.25f })
    {
        SCOPED_TRACE (factor);
        ASSERT_EQ (renderSine (stretchOnly (factor), 44100.0, 2, 44100), SampleRenderer::Result::written);
        const auto rendered = TestAudioFiles::read (output());
        EXPECT_EQ (rendered.getNumSamples(), (int) std::ceil (44100.0 * factor));
        EXPECT_NEAR (ToneMeasure::peakFrequency (rendered, 4000, rendered.getNumSamples() - 4000, 44100.0, 440.0), 440.0, 4.4);
    }
}

TEST_F (SampleRendererTest, SourcesAndRendersPastTheLimitsAreRefusedWithoutAFile)
{
    // The engine renders two channels.
    EXPECT_EQ (renderSine (pitchShift (3.0f), 44100.0, 3, 4410), SampleRenderer::Result::sourceRefused);
    EXPECT_FALSE (output().exists());

    struct Case { const char* what; RenderSettings settings; int frames; };
    auto farTooSlow = stretchOnly (2.0f);
    farTooSlow.shouldTimestretch = true;
    farTooSlow.sampleTempo = 20000.0f;
    farTooSlow.bpm = 20.0f;
    auto infinite = farTooSlow;
    infinite.sampleTempo = std::numeric_limits<float>::infinity();
    auto longerThanAllowed = farTooSlow;
    longerThanAllowed.sampleTempo = 400.0f; // 40 times as long: an hour from 90 seconds

    const Case cases[] = {
        { "pitch ratio beyond the engine's", pitchShift (60.0f), 4410 },
        { "tempo ratio beyond the engine's", farTooSlow, 4410 },
        { "tempo ratio not finite", infinite, 4410 },
        { "a result past the length limit", longerThanAllowed, 44100 * 90 },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> source (2, c.frames);
        source.clear();
        auto why = SampleRenderer::Result::written;
        EXPECT_FALSE (SampleRenderer::renderProcessedBuffer (std::move (source), 44100.0, c.settings,
                                                             TimeStretcher::renderingKit(), {}, why)
                          .has_value())
            << c.what;
        EXPECT_EQ (why, SampleRenderer::Result::renderRefused) << c.what;
    }
}

TEST_F (SampleRendererTest, PeaksAreScaledToOneAndTrailingDigitalSilenceIsCut)
{
    struct Case { const char* what; float peak; int zeros; float tail; float expectedPeak; int expectedLength; };

    const Case cases[] = {
        { "a peak of 1.5 becomes 1", 1.5f, 0, 0.0f, 1.0f, 100 },
        { "a peak of 1 stays", 1.0f, 0, 0.0f, 1.0f, 100 },
        { "a quiet result is not raised", 0.5f, 0, 0.0f, 0.5f, 100 },
        { "trailing zeros go", 0.5f, 40, 0.0f, 0.5f, 100 },
        { "very small samples stay", 0.5f, 40, 1.0e-30f, 0.5f, 140 },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> samples (2, 100 + c.zeros);
        samples.clear();

        for (int i = 0; i < 100; ++i)
            samples.setSample (i % 2, i, 0.25f);

        samples.setSample (1, 50, -c.peak);

        // A tail that is not exactly 0 on one channel is not silence.
        for (int i = 100; i < 100 + c.zeros; ++i)
            samples.setSample (0, i, c.tail);

        SampleRenderer::normaliseAndTrim (samples);
        EXPECT_EQ (samples.getNumSamples(), c.expectedLength) << c.what;
        EXPECT_FLOAT_EQ (samples.getMagnitude (0, samples.getNumSamples()), c.expectedPeak) << c.what;
    }
}

TEST_F (SampleRendererTest, APassThroughThatSaysReversedIsReversed)
{
    // Time-stretch on at the sample's own tempo: a ratio of exactly 1, no pitch shift.
    RenderSettings s;
    s.shouldTimestretch = true;
    s.sampleTempo = 120.0f;
    s.bpm = 120.0f;
    s.shouldReverse = true;
    ASSERT_TRUE (s.passesThrough());

    juce::AudioBuffer<float> source (1, 4);
    for (int i = 0; i < 4; ++i)
        source.setSample (0, i, (float) (i + 1) / 8.0f);

    auto why = SampleRenderer::Result::written;
    const auto rendered = SampleRenderer::renderProcessedBuffer (source, 44100.0, s, TimeStretcher::renderingKit(), {}, why);
    ASSERT_TRUE (rendered.has_value());
    ASSERT_EQ (rendered->getNumSamples(), 4);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rendered->getSample (0, i), (float) (4 - i) / 8.0f);
}

TEST_F (SampleRendererTest, AStopEndsTheRenderWithoutAFile)
{
    const auto source = folder.getChildFile ("Source.wav");
    ASSERT_TRUE (TestAudioFiles::writeWav (source, 44100.0, 2, 44100 * 10));
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    ASSERT_NE (reader, nullptr);

    int asked = 0;
    EXPECT_EQ (SampleRenderer::render (*reader, source.getSize(), output(), pitchShift (3.0f), TimeStretcher::renderingKit(),
                                       [&asked] { return ++asked > 5; }),
               SampleRenderer::Result::stopped);
    EXPECT_EQ (namesIn(), juce::StringArray ({ "Source.wav" }));
}
