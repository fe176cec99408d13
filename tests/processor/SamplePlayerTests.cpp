#include "processor/SamplePlayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** A sample whose values are their indices, so positions and fades read off exactly. */
juce::AudioBuffer<float> ramp (int numSamples, int numChannels = 1)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) i);

    return b;
}

/** At 1000 Hz the gain ramp is 20 steps and the edge fade 11 samples. */
constexpr double rate = 1000.0;
constexpr float fade = 11.0f;

std::vector<float> read (SamplePlayer& player, int numSamples, int channel = 0, int numChannels = 1)
{
    juce::AudioBuffer<float> block (numChannels, numSamples);
    block.clear();
    player.readNextBlock (block);
    return { block.getReadPointer (channel), block.getReadPointer (channel) + numSamples };
}

/** A player that was stopped and has faded out, so that the next start ramps. */
void fadeOut (SamplePlayer& player)
{
    player.stop();
    juce::AudioBuffer<float> block (1, (int) player.getSampleRate());
    player.readNextBlock (block);
}

/** A started player at full gain, positioned at the given sample. */
void startAt (SamplePlayer& player, juce::int64 sample)
{
    player.start(); // at position 0 the gain jumps to the volume
    player.seekSeconds ((double) sample / player.getSampleRate());
}
} // namespace

TEST (SamplePlayer, StartAtZeroPlaysAtFullVolumeElsewhereFadesIn)
{
    SamplePlayer atZero (ramp (1000), rate);
    atZero.start();
    EXPECT_EQ (read (atZero, 4), (std::vector<float> { 0, 1, 2, 3 }));

    SamplePlayer elsewhere (ramp (1000), rate);
    fadeOut (elsewhere);
    elsewhere.seekSeconds (0.1);
    elsewhere.start();
    const auto out = read (elsewhere, 20);

    for (int j = 0; j < 20; ++j)
        EXPECT_FLOAT_EQ (out[(size_t) j], (float) (100 + j) * (float) j / 20.0f) << j;

    EXPECT_FLOAT_EQ (elsewhere.getCurrentGain(), 1.0f);
}

TEST (SamplePlayer, StopFadesOutOverTwentyMillisecondsThenLeavesTheBufferUntouched)
{
    SamplePlayer player (ramp (1000), rate);
    startAt (player, 0);
    player.stop();

    const auto fading = read (player, 10);
    EXPECT_GT (fading[1], 0.0f); // still sounding while the ramp runs
    read (player, 10);
    EXPECT_FLOAT_EQ (player.getCurrentGain(), 0.0f);

    juce::AudioBuffer<float> block (1, 4);
    block.clear();
    block.setSample (0, 0, 7.0f);
    player.readNextBlock (block);
    EXPECT_EQ (block.getSample (0, 0), 7.0f);
}

TEST (SamplePlayer, GainRampAndEdgeFadeLengthsFollowTheRate)
{
    struct Case { double rate; int rampSteps; int fadeLength; };

    for (const auto c : { Case { 44100.0, 882, 442 }, Case { 48000.0, 960, 481 } })
    {
        SCOPED_TRACE (c.rate);
        SamplePlayer player (ramp ((int) c.rate * 2), c.rate);
        fadeOut (player);
        player.seekSeconds (0.5);
        player.start(); // not at 0: ramps
        read (player, c.rampSteps - 1);
        EXPECT_LT (player.getCurrentGain(), 1.0f);
        read (player, 1);
        EXPECT_FLOAT_EQ (player.getCurrentGain(), 1.0f);

        // Looping from the loop start: sample j is faded by j / L.
        player.setLooping (true);
        player.setLoopPoints (0.25, 1.5);
        const auto f = (int) (c.rate * 0.25);
        player.seekSeconds (0.25);
        const auto out = read (player, 200);
        EXPECT_NEAR (out[100], (float) (f + 100) * 100.0f / (float) c.fadeLength, 1.0e-2f);
    }
}

TEST (SamplePlayer, ForwardLoopAcrossTheLoopEndFadesOutAndBackIn)
{
    SamplePlayer player (ramp (1000), rate);
    player.setLooping (true);
    player.setLoopPoints (0.1, 0.3); // f = 100, g = 299
    startAt (player, 290);

    const auto out = read (player, 20);
    ASSERT_EQ (out.size(), 20u);

    // 290..298 fade out from 9/11 to 0; from offset 9 the loop start fades in from 0.
    EXPECT_FLOAT_EQ (out[0], 290.0f * 9.0f / fade);
    EXPECT_NEAR (out[8], 298.0f * (9.0f / fade) * (1.0f / 9.0f), 1.0e-3f);
    EXPECT_FLOAT_EQ (out[9], 0.0f);
    EXPECT_FLOAT_EQ (out[10], 101.0f * (1.0f / fade));
    EXPECT_EQ (player.getReadPosition(), 111);
}

TEST (SamplePlayer, ForwardLoopStartingPastTheLoopEndWrapsAtOnce)
{
    SamplePlayer player (ramp (1000), rate);
    player.setLooping (true);
    player.setLoopPoints (0.1, 0.3);
    startAt (player, 400);

    const auto out = read (player, 12);
    EXPECT_FLOAT_EQ (out[0], 0.0f);              // loop start, fade-in begins at 0
    EXPECT_FLOAT_EQ (out[5], 105.0f * 5.0f / fade);
    EXPECT_EQ (player.getReadPosition(), 112);
}

TEST (SamplePlayer, ReverseWrapsAroundTheLoopRegion)
{
    struct Case
    {
        const char* name;
        double loopStart, loopEnd;
        juce::int64 position;
        std::vector<float> expected;
        juce::int64 positionAfter;
    };

    const auto faded = [] (float i, float d) { return i * std::min (d / fade, 1.0f); };

    const Case cases[] = {
        // Whole sample (f = 0, g = 99): down to 0, then on from the last samples.
        { "whole sample", 0.0, 0.1, 5,
          { faded (4, 4), faded (3, 3), faded (2, 2), faded (1, 1), 0.0f,
            faded (98, 1), faded (97, 2), faded (96, 3), faded (95, 4), faded (94, 5) }, 94 },
        // Loop 50..89 with the position below the loop start: reads down to 0 first
        // (far from both loop edges, so unfaded), then wraps to the loop end.
        { "below loop start", 0.05, 0.09, 3,
          { 2.0f, 1.0f, 0.0f,
            faded (88, 1), faded (87, 2), faded (86, 3), faded (85, 4), faded (84, 5), faded (83, 6), faded (82, 7) }, 82 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SamplePlayer player (ramp (100), rate);
        player.setLoopPoints (c.loopStart, c.loopEnd);
        player.setReverse (true);
        startAt (player, c.position);

        const auto out = read (player, (int) c.expected.size());

        for (size_t j = 0; j < c.expected.size(); ++j)
            EXPECT_FLOAT_EQ (out[j], c.expected[j]) << j;

        EXPECT_EQ (player.getReadPosition(), c.positionAfter);
    }
}

TEST (SamplePlayer, SeekingWrapsAndClamps)
{
    SamplePlayer player (ramp (1000), rate); // 1 s

    struct Case { double seconds; juce::int64 expected; };

    for (const auto c : { Case { 2.5, 500 }, Case { -3.0, 0 }, Case { 0.2504, 250 }, Case { 1.0, 0 } })
    {
        player.seekSeconds (c.seconds);
        EXPECT_EQ (player.getReadPosition(), c.expected) << c.seconds;
    }

    player.setLoopPoints (0.2, 0.6);
    player.setPositionSeconds (0.5); // 0.5 mod 0.4 = 0.1 into the loop
    EXPECT_EQ (player.getReadPosition(), 300);

    player.setReverse (true);
    player.setPositionSeconds (0.1);
    EXPECT_EQ (player.getReadPosition(), 500);

    // With the loop reaching the end, reverse from 0 lands on the end, which wraps to 0.
    player.setLoopPoints (0.0, 1.0);
    player.setPositionSeconds (0.0);
    EXPECT_EQ (player.getReadPosition(), 0);
}

TEST (SamplePlayer, LoopPointsAreOrderedClampedAndIgnoredWhenEqual)
{
    SamplePlayer player (ramp (4000), rate); // 4 s

    player.setLoopPoints (3.0, 1.0);
    EXPECT_EQ (player.getLoopPoints(), std::make_pair (1.0, 3.0));

    player.setLoopPoints (2.0, 2.0);
    EXPECT_EQ (player.getLoopPoints(), std::make_pair (1.0, 3.0));

    // Points outside the sample would read outside it.
    player.setLoopPoints (-1.0, 100.0);
    EXPECT_EQ (player.getLoopPoints(), std::make_pair (0.0, 4.0));
}

TEST (SamplePlayer, MonoSampleSoundsOnTheFirstChannelOnly)
{
    SamplePlayer player (ramp (100), rate);
    startAt (player, 10);

    juce::AudioBuffer<float> block (2, 4);
    block.clear();
    player.readNextBlock (block);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 10.0f);
    EXPECT_EQ (block.getMagnitude (1, 0, 4), 0.0f);
}

TEST (SamplePlayer, VolumeRampsWhilePlayingAndStaysWithinZeroToOne)
{
    SamplePlayer player (ramp (1000), rate);
    startAt (player, 0);
    player.setVolume (-2.0f);
    EXPECT_EQ (player.getVolume(), 0.0f);
    read (player, 20);
    EXPECT_FLOAT_EQ (player.getCurrentGain(), 0.0f);

    player.setVolume (100.0f);
    EXPECT_EQ (player.getVolume(), 1.0f);
    read (player, 20);
    EXPECT_FLOAT_EQ (player.getCurrentGain(), 1.0f);
}

TEST (SamplePlayer, PositionAfterForeseesWhereReadingMovesThePosition)
{
    struct Case { const char* name; bool looping, reversed; double loopStart, loopEnd; juce::int64 from; int frames; };

    const Case cases[] = {
        { "forward", false, false, 0.0, 1.0, 100, 64 },
        { "forward to the end", false, false, 0.0, 1.0, 980, 64 },
        { "looping, inside", true, false, 0.2, 0.8, 300, 64 },
        { "looping, across the loop end", true, false, 0.2, 0.8, 780, 64 },
        { "looping, from past the loop end", true, false, 0.2, 0.8, 900, 64 },
        { "reverse, inside", false, true, 0.0, 1.0, 500, 64 },
        { "reverse, across the start", false, true, 0.0, 1.0, 30, 64 },
        { "reverse, across the loop start", true, true, 0.2, 0.8, 230, 64 },
        { "reverse, from below the loop start", false, true, 0.2, 0.8, 50, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SamplePlayer player (ramp (1000), rate);
        player.setLooping (c.looping);
        player.setReverse (c.reversed);
        player.setLoopPoints (c.loopStart, c.loopEnd);
        player.start();
        player.seekSeconds ((double) c.from / rate);

        const auto foreseen = player.positionAfter (c.from, c.frames);
        read (player, c.frames);
        EXPECT_EQ (foreseen, player.getReadPosition());
    }
}
