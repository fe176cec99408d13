#include "platform/SampleResampler.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>

namespace
{
juce::AudioBuffer<float> sine (int channels, int length, double rate, double frequency)
{
    juce::AudioBuffer<float> b (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate + c));

    return b;
}
} // namespace

TEST (SampleResampler, OutputLengthIsTheCeilingOfRatioTimesLength)
{
    struct Case { double from, to; int length; int expected; };

    for (const auto& c : { Case { 44100.0, 48000.0, 44100, 48001 },   // the ratio lands just above 48000
                           Case { 48000.0, 44100.0, 48000, 44100 },
                           Case { 48000.0, 44100.0, 1001, 920 },
                           Case { 22050.0, 96000.0, 777, 3383 },
                           Case { 96000.0, 8000.0, 5, 1 } })
    {
        auto out = SampleResampler::resample (sine (2, c.length, c.from, 440.0), c.from, c.to);
        ASSERT_TRUE (out.has_value()) << c.from << " -> " << c.to;
        EXPECT_EQ (out->getNumSamples(), c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ (out->getNumChannels(), 2);
        EXPECT_EQ (SampleResampler::outputLength (c.length, c.from, c.to), c.expected);
    }
}

TEST (SampleResampler, EqualRatesPassThroughBitExact)
{
    const auto in = sine (2, 1000, 44100.0, 1000.0);
    auto out = SampleResampler::resample (in, 44100.0, 44100.0);

    ASSERT_TRUE (out.has_value());
    ASSERT_EQ (out->getNumSamples(), 1000);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (in.getReadPointer (c), out->getReadPointer (c), 1000 * sizeof (float)));
}

TEST (SampleResampler, KeepsPitchLevelAndTimingOfATone)
{
    // A linear-phase filter whose delay is compensated: the output is the same sine
    // sampled at the new rate, in phase, away from the edges.
    for (auto [from, to] : { std::pair { 48000.0, 44100.0 }, std::pair { 44100.0, 48000.0 } })
    {
        auto out = SampleResampler::resample (sine (1, (int) from, from, 1000.0), from, to);
        ASSERT_TRUE (out.has_value());

        const auto expected = sine (1, out->getNumSamples(), to, 1000.0);
        double worst = 0.0;

        for (int i = 2000; i < out->getNumSamples() - 2000; ++i)
            worst = std::max (worst, (double) std::abs (out->getSample (0, i) - expected.getSample (0, i)));

        EXPECT_LT (worst, 1.0e-3) << from << " -> " << to;
    }
}

TEST (SampleResampler, RefusesUnusableRates)
{
    const auto in = sine (1, 100, 44100.0, 440.0);

    for (auto [from, to] : { std::pair { 0.0, 44100.0 }, std::pair { 44100.0, 0.0 }, std::pair { -48000.0, 44100.0 },
                             std::pair { std::nan (""), 44100.0 }, std::pair { 44100.0, HUGE_VAL } })
        EXPECT_FALSE (SampleResampler::resample (in, from, to).has_value()) << from << " -> " << to;
}

TEST (SampleResampler, StopsBetweenChannelsWhenAsked)
{
    int calls = 0;
    auto out = SampleResampler::resample (sine (4, 4800, 48000.0, 440.0), 48000.0, 44100.0,
                                          [&calls] { return ++calls > 1; });
    EXPECT_FALSE (out.has_value());
    EXPECT_EQ (calls, 2);
}

TEST (SampleResampler, PiecesJoinIntoTheSameSignalAsOnePass)
{
    // Several pieces per channel, the last one partial: samples lost or repeated at
    // a seam would show against the resampler run over the whole channel at once.
    const int length = 3 * SampleResampler::pieceLength + 777;

    for (auto [from, to] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 22050.0 } })
    {
        const auto in = sine (2, length, from, 997.0);
        auto out = SampleResampler::resample (in, from, to);
        ASSERT_TRUE (out.has_value());
        ASSERT_EQ (out->getNumSamples(), SampleResampler::outputLength (length, from, to));

        const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        std::vector<float> whole ((size_t) out->getNumSamples());
        size_t produced = 0;
        ASSERT_EQ (nullptr, soxr_oneshot (from, to, 1, in.getReadPointer (1), (size_t) length, nullptr,
                                          whole.data(), whole.size(), &produced, &io, &quality, nullptr));

        double worst = 0.0;

        for (size_t i = 0; i < produced; ++i)
            worst = std::max (worst, (double) std::abs (out->getSample (1, (int) i) - whole[i]));

        EXPECT_GE (produced + 2, whole.size());
        EXPECT_LT (worst, 1.0e-6) << from << " -> " << to;
    }
}

TEST (SampleResampler, StopsBetweenPiecesOfOneChannel)
{
    int calls = 0;
    auto out = SampleResampler::resample (sine (1, 3 * SampleResampler::pieceLength, 48000.0, 440.0), 48000.0, 44100.0,
                                          [&calls] { return ++calls > 1; });
    EXPECT_FALSE (out.has_value());
    EXPECT_EQ (calls, 2);
}
