#include "processor/TimeStretcher.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ToneMeasure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{
/** A kit whose portions are copied through unchanged, with sizes set by the test. */
class FakeKit final : public TimeStretchKit
{
public:
    struct Script
    {
        int first = 64;
        int later = 32;
        int callsPerPortion = 4;
        int callsRun = 0;
    };

    explicit FakeKit (Script& s) : script (s) {}

    int getNumChannels() const noexcept override { return 2; }
    int getMaximumFrames() const noexcept override { return 1024; }
    int getFramesNeededFirst() noexcept override { return script.first; }
    int getFramesNeeded() noexcept override { return script.later; }
    void setFactors (float, float&, bool) noexcept override {}
    void setPitch (float) noexcept override {}

    int processFirst (const float* const* in, int n, float* const* out, int maxOut, bool) noexcept override
    {
        return copy (in, n, out, maxOut);
    }

    void feedPortion (const float* const* in, int n) noexcept override
    {
        for (int ch = 0; ch < 2; ++ch)
            portion[ch].assign (in[ch], in[ch] + n);
    }

    int getNumProcessingCalls() const noexcept override { return script.callsPerPortion; }
    void runProcessingCall() noexcept override { ++script.callsRun; }

    int fetchOutput (float* const* out, int maxOut) noexcept override
    {
        const float* in[] = { portion[0].data(), portion[1].data() };
        const auto m = copy (in, (int) portion[0].size(), out, maxOut);
        portion[0].clear();
        portion[1].clear();
        return m;
    }

    int getLatencyFrames() const noexcept override { return 0; }
    int flush (float* const*, int) noexcept override { return 0; }
    void reset() noexcept override {}

private:
    static int copy (const float* const* in, int n, float* const* out, int maxOut)
    {
        n = std::min (n, maxOut);

        for (int ch = 0; ch < 2; ++ch)
            std::copy (in[ch], in[ch] + n, out[ch]);

        return n;
    }

    Script& script;
    std::vector<float> portion[2];
};

TimeStretcher::KitFactory fakeFactory (FakeKit::Script& script)
{
    return [&script] (int, double) { return std::make_unique<FakeKit> (script); };
}

juce::AudioBuffer<float> counting (int numSamples, int start = 0)
{
    juce::AudioBuffer<float> b (2, numSamples);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) (start + i));

    return b;
}

juce::AudioBuffer<float> sine (double frequency, double rate, int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return b;
}

/** Runs the stretcher the way block processing does: fill until a block is ready, pull. */
juce::AudioBuffer<float> playThrough (TimeStretcher& ts, const juce::AudioBuffer<float>& input, int blockSize, int numBlocks)
{
    juce::AudioBuffer<float> out (2, blockSize * numBlocks), block (2, blockSize);
    const juce::AudioBuffer<float> empty;
    int read = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int pass = 0; pass < 200 && ts.getOutputAvailable() < blockSize; ++pass)
        {
            if (ts.getInputAvailable() < ts.getFramesNeededNow())
            {
                block.clear();

                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input, ch, read % (input.getNumSamples() - blockSize), blockSize);

                read += blockSize;
                ts.pushInput (block);
            }
            else
            {
                ts.pushInput (empty);
            }
        }

        ts.pullOutput (block);

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }

    return out;
}

/** Plays a sine that stays continuous across blocks through the live path, calling
    beforeBlock (block index) first in every block, as block processing sets the factors. */
juce::AudioBuffer<float> playSineLive (TimeStretcher& ts, double frequency, double rate, int blockSize, int numBlocks,
                                       const std::function<void (int)>& beforeBlock)
{
    juce::AudioBuffer<float> out (2, blockSize * numBlocks), block (2, blockSize);
    const juce::AudioBuffer<float> empty;
    juce::int64 read = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        beforeBlock (b);

        for (int pass = 0; pass < 200 && ts.getOutputAvailable() < blockSize; ++pass)
        {
            if (ts.getInputAvailable() >= ts.getFramesNeededNow())
            {
                ts.pushInput (empty);
                continue;
            }

            for (int i = 0; i < blockSize; ++i, ++read)
            {
                const auto v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) read / rate);
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }

            ts.pushInput (block);
        }

        ts.pullOutput (block);

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }

    return out;
}
} // namespace

//==============================================================================
TEST (TimeStretcher, EffectivePitchKeepsTheCombinedFactorAndFiniteValues)
{
    struct Case { float stretch, pitch, expected; };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (const auto c : { Case { 0.05f, 1.0f, 1.25f }, Case { 1.0f, 1.0f, 1.0f }, Case { 0.75f, 2.0f, 2.0f },
                          Case { nan, 2.0f, 2.0f }, Case { 1.0f, inf, 1.0f }, Case { 0.0f, 1.0f, 6.25f },
                          Case { 1.0f, 0.0f, 0.0625f } })
    {
        const auto p = TimeStretcher::effectivePitch (c.stretch, c.pitch);
        EXPECT_TRUE (std::isfinite (p));
        EXPECT_FLOAT_EQ (p, c.expected) << c.stretch << " " << c.pitch;
    }

    TimeStretcher ts;
    ts.setStretchFactor (-3.0f);
    ts.setPitchFactor (0.0f);
    EXPECT_EQ (ts.getStretchFactor(), 0.0f);
    EXPECT_EQ (ts.getPitchFactor(), 0.0f);
    ts.setStretchFactor (nan);
    EXPECT_EQ (ts.getStretchFactor(), 1.0f);
}

TEST (TimeStretcher, MoreThanTwoChannelsStayWithinTheEnginesBuffers)
{
    TimeStretcher ts;
    ts.prepare (48000.0, 6, 256);
    ASSERT_EQ (ts.getNumChannels(), 2);

    const auto input = sine (440.0, 48000.0, 48000, 6);
    juce::AudioBuffer<float> block (6, 256);

    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<float> in (6, 256);
        for (int ch = 0; ch < 6; ++ch)
            in.copyFrom (ch, 0, input, ch, b * 256, 256);

        ts.pushInput (in);
        block.clear();
        block.setSample (5, 0, 3.0f);
        ts.pullOutput (block);
        EXPECT_EQ (block.getSample (5, 0), 3.0f); // channels past the second are not touched
    }

    EXPECT_GT (block.getMagnitude (1, 0, 256), 0.0f);

    juce::AudioBuffer<float> rendered (3, 10);
    ts.renderOffline (input, rendered);
    EXPECT_EQ (rendered.getNumChannels(), 3);
    EXPECT_EQ (rendered.getNumSamples(), 48000);
    EXPECT_EQ (rendered.getMagnitude (2, 0, 48000), 0.0f);
}

TEST (TimeStretcher, StateMachineStepsOncePerPushAndEmptyBlocksOnlyAdvanceIt)
{
    FakeKit::Script script;
    TimeStretcher ts (fakeFactory (script));
    ts.prepare (48000.0, 2, 16);
    const juce::AudioBuffer<float> empty;

    ts.pushInput (counting (48));
    EXPECT_EQ (ts.getState(), TimeStretcher::State::firstCallDue); // 48 < 64

    ts.pushInput (counting (16, 48));
    EXPECT_EQ (ts.getState(), TimeStretcher::State::waitingForInput);
    EXPECT_EQ (ts.getOutputAvailable(), 64);
    EXPECT_EQ (ts.getInputAvailable(), 0);

    ts.pushInput (empty);
    EXPECT_EQ (ts.getState(), TimeStretcher::State::waitingForInput);

    ts.pushInput (counting (40, 64));
    EXPECT_EQ (ts.getState(), TimeStretcher::State::callsPending);
    EXPECT_EQ (ts.getPendingCalls(), 4);
    EXPECT_EQ (ts.getInputAvailable(), 8);

    ts.pushInput (empty);
    EXPECT_EQ (ts.getState(), TimeStretcher::State::waitingForInput);
    EXPECT_EQ (script.callsRun, 4);
    EXPECT_EQ (ts.getOutputAvailable(), 96);

    // Output comes back in order; a pull beyond what is buffered is completed with zeros.
    juce::AudioBuffer<float> block (2, 100);
    ts.pullOutput (block);
    EXPECT_EQ (block.getSample (1, 95), 95.0f);
    EXPECT_EQ (block.getSample (0, 96), 0.0f);
    EXPECT_EQ (ts.getOutputAvailable(), 0);
}

TEST (TimeStretcher, PendingCallsAreSpreadByBufferedOutput)
{
    struct Case { int buffered; int expectedCalls; bool expectedDone; };

    // 4 pending calls, block size 512: calls = 4 × 512 / buffered, all when nothing is buffered.
    for (const auto c : { Case { 0, 4, true }, Case { 512, 4, true }, Case { 1024, 2, false } })
    {
        SCOPED_TRACE (c.buffered);
        FakeKit::Script script;
        script.first = std::max (1, c.buffered);
        TimeStretcher ts (fakeFactory (script));
        ts.prepare (48000.0, 2, 512);

        ts.pushInput (counting (script.first));

        if (c.buffered == 0)
        {
            juce::AudioBuffer<float> drain (2, 1);
            ts.pullOutput (drain);
        }

        ts.pushInput (counting (32));
        ASSERT_EQ (ts.getState(), TimeStretcher::State::callsPending);
        ASSERT_EQ (ts.getOutputAvailable(), c.buffered);

        const juce::ScopedLock sl (ts.getLock());
        EXPECT_EQ (ts.runPendingProcessCalls(), c.expectedDone);
        EXPECT_EQ (script.callsRun, c.expectedCalls);
    }
}

TEST (TimeStretcher, FifosNeverOverrunAndShortfallsAreZeros)
{
    SampleFifo fifo;
    fifo.resize (8);
    const float in[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

    EXPECT_EQ (fifo.push (in, 10, 0), 8);
    EXPECT_EQ (fifo.push (in, 1, 0), 0);

    float out[12];
    std::fill (std::begin (out), std::end (out), -1.0f);
    fifo.pop (out, 12, 12, 0);
    EXPECT_EQ (out[7], 8.0f);
    EXPECT_EQ (out[8], 0.0f);
    EXPECT_EQ (out[11], 0.0f);
    EXPECT_EQ (fifo.getNumReady (0), 0);

    // Wrapping keeps the order.
    fifo.push (in, 6, 0);
    fifo.pop (out, 4, 4, 0);
    fifo.push (in + 6, 4, 0);
    fifo.pop (out, 6, 6, 0);
    EXPECT_EQ (std::vector<float> (out, out + 6), (std::vector<float> { 5, 6, 7, 8, 9, 10 }));
}

TEST (TimeStretcher, WithoutAKitInstanceAudioPassesThrough)
{
    TimeStretcher ts ([] (int, double) { return std::unique_ptr<TimeStretchKit>(); });
    ts.prepare (48000.0, 2, 64);
    EXPECT_FALSE (ts.hasKit());

    ts.pushInput (counting (64));
    juce::AudioBuffer<float> block (2, 64);
    ts.pullOutput (block);
    EXPECT_EQ (block.getSample (1, 63), 63.0f);

    ts.setStretchFactor (2.0f);
    juce::AudioBuffer<float> rendered;
    ts.renderOffline (counting (100), rendered);
    EXPECT_EQ (rendered.getNumSamples(), 100);
    EXPECT_EQ (rendered.getSample (0, 99), 99.0f);

    // The real kit refuses rates it cannot work at; the engine then passes through too.
    TimeStretcher refused;
    refused.prepare (1000.0, 2, 64);
    EXPECT_FALSE (refused.hasKit());
}

TEST (TimeStretcher, OfflineRenderShorterThanTheFirstPortionStillGivesExactlyE)
{
    FakeKit::Script script;
    script.first = 512;
    TimeStretcher ts (fakeFactory (script));
    ts.prepare (48000.0, 2, 64);
    ts.setStretchFactor (1.5f);

    juce::AudioBuffer<float> output (2, 10);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (output.getWritePointer (ch), 7.0f, 10);

    ts.renderOffline (counting (100, 1), output);

    ASSERT_EQ (output.getNumSamples(), 150);
    EXPECT_EQ (output.getSample (0, 99), 100.0f);
    EXPECT_EQ (output.getSample (1, 100), 0.0f); // zero padding, never stale content
    EXPECT_EQ (output.getSample (0, 149), 0.0f);
}

//==============================================================================
TEST (TimeStretcherRealKit, PitchFactorTwoTurns440HzInto880Hz)
{
    constexpr double rate = 48000.0;
    const auto input = sine (440.0, rate, (int) rate * 2);

    for (const auto engine : { TimeStretchKit::Engine::faster, TimeStretchKit::Engine::finer })
    {
        SCOPED_TRACE (engine == TimeStretchKit::Engine::faster ? "faster" : "finer");
        TimeStretcher ts ([engine] (int ch, double sr) { return TimeStretchKit::create (ch, sr, engine); });
        ts.prepare (rate, 2, 512);
        ts.setPitchFactor (2.0f);
        ASSERT_TRUE (ts.hasKit());

        // In tune within 5 cents, played, played again from the reserve and rendered.
        const auto centsOff = [&] (const juce::AudioBuffer<float>& b, int from, int to)
        {
            return ToneMeasure::cents (ToneMeasure::frequency (b, from, to, rate), 880.0);
        };

        const auto played = playThrough (ts, input, 512, 120);
        EXPECT_NEAR (centsOff (played, 20000, 60000), 0.0, 5.0);

        // After a reset the kit starts again from its primed reserve: same pitch, and
        // sound from the first portion on.
        ASSERT_TRUE (ts.waitUntilKitReadyForReset (5000));
        ts.resetRealTime();
        const auto again = playThrough (ts, input, 512, 120);
        EXPECT_NEAR (centsOff (again, 20000, 60000), 0.0, 5.0);
        EXPECT_GT (again.getMagnitude (0, 0, 8192), 0.1f);

        juce::AudioBuffer<float> rendered;
        ts.renderOffline (input, rendered);
        EXPECT_NEAR (centsOff (rendered, 10000, 80000), 0.0, 5.0);
    }
}

TEST (TimeStretcherRealKit, LiveKeyShiftIsInTuneFromAnOctaveDownToAnOctaveUp)
{
    constexpr double rate = 48000.0, tone = 440.0;
    constexpr int blockSize = 512;
    constexpr int turnAt = 47;                  // the key is turned while the tone plays (0.5 s)
    constexpr int measureFrom = 94 * blockSize; // once the new key has come through (1 s)
    constexpr int numBlocks = 235;              // 1.5 s of steady output to measure

    struct Case { int semitones; float stretch; };

    for (const auto c : { Case { -12, 1.0f }, Case { -7, 0.8f }, Case { -5, 1.25f }, Case { -1, 1.0f }, Case { 1, 0.8f },
                          Case { 3, 1.25f }, Case { 5, 1.0f }, Case { 7, 0.8f }, Case { 12, 1.25f } })
    {
        SCOPED_TRACE (juce::String (c.semitones) + " semitones, stretch " + juce::String (c.stretch));
        const auto pitch = std::pow (2.0, c.semitones / 12.0);
        TimeStretcher ts;
        ts.prepare (rate, 2, blockSize);
        ts.setStretchFactor (c.stretch);

        const auto out = playSineLive (ts, tone, rate, blockSize, numBlocks, [&] (int block)
        {
            if (block == turnAt)
                ts.setPitchFactor ((float) pitch);
        });

        EXPECT_NEAR (ToneMeasure::cents (ToneMeasure::frequency (out, measureFrom, out.getNumSamples(), rate), tone * pitch), 0.0, 5.0);
    }
}

// A loop of a tone and a silence, as a catalogue sample plays with tempo sync on: each
// time the tone comes round it must come out at its own level. An engine that keeps the
// phases it had over the silence instead of starting them from the new tone cancels part
// of the tone, by a different amount on each pass (seen up to 12 dB down, depending on
// where the loop started against the engine's frames).
TEST (TimeStretcherRealKit, ATonePlaysAtItsLevelOnEveryPassOfALoopWhereverTheLoopStarts)
{
    constexpr double rate = 48000.0, level = 0.5;
    constexpr int blockSize = 512, loopLength = 96000, toneLength = 48000, fade = 240;

    // The loop from `offset` on, followed by its first block again, so that playThrough
    // (which wraps at the length less a block) plays it round and round without a seam.
    const auto loopFrom = [&] (int offset)
    {
        juce::AudioBuffer<float> b (2, loopLength + blockSize);

        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto k = (i + offset) % loopLength;
            const auto edge = std::min (1.0, std::min (k, toneLength - 1 - k) / (double) fade);
            const auto v = k < toneLength ? (float) (level * edge * std::sin (juce::MathConstants<double>::twoPi * 440.0 * k / rate)) : 0.0f;
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }

        return b;
    };

    struct Case { float stretch; int semitones; int offset; };

    for (const auto c : { Case { 0.75f, 0, 24000 }, Case { 0.75f, 0, 60000 }, Case { 0.75f, 0, 84000 },
                          Case { 1.25f, -5, 36000 }, Case { 1.0f, 3, 66000 } })
    {
        SCOPED_TRACE ("stretch " + juce::String (c.stretch) + ", " + juce::String (c.semitones) + " semitones, from "
                      + juce::String (c.offset));
        TimeStretcher ts;
        ts.prepare (rate, 2, blockSize);
        ts.setStretchFactor (c.stretch);
        ts.setPitchFactor (std::pow (2.0f, (float) c.semitones / 12.0f));

        // Started from a reserve primed at these factors, as playback starts: the same
        // engine state in every run.
        ts.applyFactorsRealTime();
        ASSERT_TRUE (ts.waitUntilKitReadyForReset (5000));
        ts.reset();

        // Three passes of the tone after the loop first comes round.
        const auto firstOnset = (double) (loopLength - c.offset) * c.stretch;
        const auto pass = (double) loopLength * c.stretch;
        const auto numBlocks = (int) ((firstOnset + 3.0 * pass) / blockSize) + 1;
        const auto out = playThrough (ts, loopFrom (c.offset), blockSize, numBlocks);

        for (int k = 0; k < 3; ++k)
        {
            // The steady middle of the tone, clear of its fades and of the engine's spread.
            const auto onset = firstOnset + k * pass;
            const auto from = (int) (onset + 0.15 * toneLength * c.stretch);
            const auto to = (int) (onset + 0.85 * toneLength * c.stretch);
            ASSERT_LE (to, out.getNumSamples());
            const auto peak = out.getMagnitude (0, from, to - from);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (peak / (float) level), 0.0f, 1.0f) << "pass " << k;
        }
    }
}

TEST (TimeStretcherRealKit, OfflineRenderReturnsExactlyEAlignedWithTheInput)
{
    constexpr double rate = 44100.0;

    // The playing kit's portions and the rendering kit's whole-input mode alike.
    for (const auto rendering : { false, true })
    {
        TimeStretcher ts (rendering ? TimeStretcher::renderingKit() : TimeStretcher::KitFactory());
        ts.prepare (rate, 2, 512);
        ASSERT_TRUE (ts.hasKit());

        struct Case { int length; float stretch; };

        for (const auto c : { Case { 10037, 0.8f }, Case { 44100, 1.25f }, Case { 300, 1.0f } })
        {
            SCOPED_TRACE (juce::String (rendering ? "rendering kit, " : "playing kit, ") + juce::String (c.length));
            juce::AudioBuffer<float> input (2, c.length);
            input.clear();
            const auto click = c.length / 2;
            input.setSample (0, click, 1.0f);
            input.setSample (1, click, 1.0f);

            ts.setStretchFactor (c.stretch);
            juce::AudioBuffer<float> output (2, 16);
            ASSERT_TRUE (ts.renderOffline (input, output));

            const auto expected = (int) std::ceil ((float) c.length * c.stretch);
            ASSERT_EQ (output.getNumSamples(), expected);
            ASSERT_EQ (output.getNumChannels(), 2);

            // The start-up delay is cut once: the click stays where the stretch puts it.
            int peak = 0;
            for (int i = 1; i < expected; ++i)
                if (std::abs (output.getSample (0, i)) > std::abs (output.getSample (0, peak)))
                    peak = i;

            EXPECT_NEAR (peak, click * c.stretch, 200.0);
        }
    }
}

TEST (TimeStretcherRealKit, TheRenderingKitShiftsInTuneWithMonoAndStereo)
{
    constexpr double rate = 44100.0;
    const auto pitch = std::pow (2.0, 3.0 / 12.0);

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        TimeStretcher ts (TimeStretcher::renderingKit());
        ts.prepare (rate, channels, 4096);
        ts.setStretchFactor (0.8f);
        ts.setPitchFactor ((float) pitch);

        juce::AudioBuffer<float> rendered;
        ASSERT_TRUE (ts.renderOffline (sine (440.0, rate, (int) rate * 2, channels), rendered));
        ASSERT_EQ (rendered.getNumChannels(), channels);
        EXPECT_NEAR (ToneMeasure::cents (ToneMeasure::frequency (rendered, 8000, 60000, rate), 440.0 * pitch), 0.0, 5.0);
    }
}

TEST (TimeStretcherRealKit, AnOfflineRenderEndsWhenAskedToStop)
{
    constexpr double rate = 44100.0;
    const auto input = sine (440.0, rate, (int) rate * 20);

    for (const auto rendering : { false, true })
    {
        SCOPED_TRACE (rendering ? "rendering kit" : "playing kit");
        TimeStretcher ts (rendering ? TimeStretcher::renderingKit() : TimeStretcher::KitFactory());
        ts.prepare (rate, 2, 512);
        ts.setStretchFactor (1.5f);

        // Asked once per piece of work: a render of 20 s stops after a few of them.
        int asked = 0;
        juce::AudioBuffer<float> output (2, 8);
        EXPECT_FALSE (ts.renderOffline (input, output, [&asked] { return ++asked > 3; }));
        EXPECT_EQ (asked, 4);
        EXPECT_EQ (output.getNumSamples(), 0);

        // The engine is ready for the next render.
        const juce::AudioBuffer<float> shortInput = sine (440.0, rate, 8000);
        EXPECT_TRUE (ts.renderOffline (shortInput, output, [] { return false; }));
        EXPECT_EQ (output.getNumSamples(), 12000);
    }
}

TEST (TimeStretcher, ABusyLockNeverBlocksTheAudioThreadAndDefersItsReset)
{
    FakeKit::Script script;
    TimeStretcher ts (fakeFactory (script));
    ts.prepare (48000.0, 2, 64);
    ts.pushInput (counting (64)); // first call: 64 frames out
    ASSERT_EQ (ts.getOutputAvailable(), 64);

    std::atomic<bool> held { false }, release { false };
    std::thread renderer ([&] {
        const juce::ScopedLock sl (ts.getLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });

    while (! held)
        std::this_thread::yield();

    const auto resets = ts.getResetCount();
    ts.pushInput (counting (64));
    EXPECT_EQ (ts.getInputAvailable(), 0); // the block is lost

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 0, 5.0f);
    EXPECT_FALSE (ts.pullOutput (block));
    EXPECT_EQ (block.getSample (0, 0), 5.0f);

    ts.resetRealTime();
    EXPECT_EQ (ts.getResetCount(), resets);

    release = true;
    renderer.join();

    ts.pullOutput (block); // takes the lock: the deferred reset runs first
    EXPECT_EQ (ts.getResetCount(), resets + 1);
    EXPECT_EQ (block.getSample (0, 10), 0.0f);
}

TEST (TimeStretcherRealKit, ResetKeepsThePlayedOutputAlignedWithTheInput)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> input (2, 48000);
    input.clear();
    input.setSample (0, 10000, 1.0f);
    input.setSample (1, 10000, 1.0f);

    const auto peakOf = [] (const juce::AudioBuffer<float>& b)
    {
        int peak = 0;
        for (int i = 1; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peak)))
                peak = i;
        return peak;
    };

    TimeStretcher ts;
    ts.prepare (rate, 2, 512);
    ts.setPitchFactor (1.25f);

    // From the primed reserve, then in place (new factors leave the reserve unready).
    for (const auto fromReserve : { true, false })
    {
        SCOPED_TRACE (fromReserve ? "reserve" : "in place");
        ts.setStretchFactor (fromReserve ? 1.0f : 1.5f);
        playThrough (ts, input, 512, 4); // the kit takes the factors

        if (fromReserve)
            ASSERT_TRUE (ts.waitUntilKitReadyForReset (5000));
        else
            ts.setStretchFactor (1.0f); // the reserve was primed at 1.5: reset in place

        ts.reset();
        const auto out = playThrough (ts, input, 512, 40);
        EXPECT_NEAR (peakOf (out), 10000, 150);
    }
}

// The library's resampler sizes its tables on demand, in the processing call that first
// meets a pitch, and needs more of them below 48 kHz. The kit prepares it for every pitch
// played live, so no block allocates at any rate: neither the first after preparation
// nor one after a change of the factors or a reset, with the combined factor's floor
// raising the pitch at the smallest stretches.
TEST (TimeStretcherRealKit, NoBlockAllocatesAtAnyLivePitchOrStretchAtAnyRate)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    juce::Random random (20261226);

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        TimeStretcher ts;
        ts.prepare (rate, 2, 512);

        const auto input = sine (440.0, rate, 512);
        juce::AudioBuffer<float> block (2, 512);
        const auto countedBlocks = [&] (int count)
        {
            const AllocationCounter::Scope scope;

            for (int b = 0; b < count; ++b)
            {
                ts.pushInput (input);
                ts.pullOutput (block);
            }

            return scope.count();
        };

        ts.setPitchFactor (1.5f);
        ts.setStretchFactor (0.8f);
        EXPECT_EQ (countedBlocks (8), 0) << "the first blocks after preparation";

        int allocatingChanges = 0;
        constexpr int changes = 150;

        for (int i = 0; i < changes; ++i)
        {
            ts.setPitchFactor (std::pow (2.0f, (float) (random.nextInt (37) - 18) / 12.0f));
            ts.setStretchFactor (0.025f * std::pow (1600.0f, random.nextFloat())); // 0.025 to 40

            if (i % 10 == 9)
                ts.resetRealTime();

            allocatingChanges += countedBlocks (4) > 0 ? 1 : 0;
        }

        EXPECT_EQ (allocatingChanges, 0) << "of " << changes << " changes";
    }
}
