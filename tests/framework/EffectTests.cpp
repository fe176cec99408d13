#include "framework/Effect.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Its wet signal is a constant, so the output reads off the wet and dry gains. */
class ConstantWet final : public pluvex::MixableEffectBase
{
public:
    float wetValue = 1.0f;
    int effectCalls = 0, dryCalls = 0, preCalls = 0, postCalls = 0;

protected:
    void prepareEffect (const juce::dsp::ProcessSpec&) override {}

    void processEffect (const juce::dsp::ProcessContextReplacing<float>& context) noexcept override
    {
        ++effectCalls;
        context.getOutputBlock().fill (wetValue);
    }

    void processDry (juce::dsp::AudioBlock<float>&) noexcept override { ++dryCalls; }
    void preProcess (juce::dsp::AudioBlock<float>&) noexcept override { ++preCalls; }
    void postProcess (juce::dsp::AudioBlock<float>&) noexcept override { ++postCalls; }
};

juce::AudioBuffer<float> filled (int channels, int numSamples, float value)
{
    juce::AudioBuffer<float> b (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, numSamples);

    return b;
}

void prepare (pluvex::MixableEffectBase& effect, double rate, int blockSize, int channels = 2)
{
    effect.prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) channels });
}

void run (pluvex::MixableEffectBase& effect, juce::AudioBuffer<float>& b)
{
    effect.process (b.getArrayOfWritePointers(), b.getNumChannels(), b.getNumSamples());
}
} // namespace

TEST (MixableEffect, FullyWetRunsInPlaceAndFullyOffLeavesTheSignal)
{
    ConstantWet effect;
    prepare (effect, 48000.0, 64);

    auto block = filled (2, 64, 0.25f);
    run (effect, block);
    EXPECT_EQ (block.getSample (1, 63), 1.0f);
    EXPECT_EQ (effect.dryCalls, 0);
    EXPECT_EQ (effect.postCalls, 1);

    effect.setEnabled (false);
    for (int i = 0; i < 40; ++i) // 2560 samples, past the 1680-step ramp
    {
        auto b = filled (2, 64, 0.25f);
        run (effect, b);
    }

    effect.effectCalls = effect.postCalls = effect.dryCalls = effect.preCalls = 0;
    auto off = filled (2, 64, 0.25f);
    run (effect, off);
    EXPECT_EQ (off.getSample (0, 0), 0.25f);
    EXPECT_EQ (effect.effectCalls, 0);
    EXPECT_EQ (effect.postCalls, 0);
    EXPECT_EQ (effect.dryCalls, 1);
    EXPECT_EQ (effect.preCalls, 1);
}

TEST (MixableEffect, SwitchingOffRampsTheWetLevelLinearlyInDecibels)
{
    struct Case { double rate; int steps; };

    for (const auto c : { Case { 48000.0, 1680 }, Case { 44100.0, 1543 } })
    {
        SCOPED_TRACE (c.rate);
        ConstantWet effect;
        prepare (effect, c.rate, 4096);
        effect.setEnabled (false);

        // Dry input 0 and wet 1: the output is the wet gain of each sample.
        auto wet = filled (2, 4096, 0.0f);
        run (effect, wet);
        const auto half = c.steps / 2;
        const auto levelAtHalf = -100.0f * (float) half / (float) c.steps;
        EXPECT_NEAR (wet.getSample (0, half - 1), std::pow (10.0f, levelAtHalf / 20.0f), 1.0e-5f);
        EXPECT_NEAR (wet.getSample (1, half - 1), wet.getSample (0, half - 1), 1.0e-7f);
        EXPECT_GT (wet.getSample (0, c.steps - 2), 0.0f);
        EXPECT_EQ (wet.getSample (0, c.steps - 1), 0.0f);
        EXPECT_EQ (effect.getWetLevelDecibels(), -100.0f);
    }

    // At 48 kHz halfway is exactly -50 dB: wet 10^-2.5, dry the rest.
    ConstantWet effect;
    prepare (effect, 48000.0, 1680);
    effect.setEnabled (false);
    effect.wetValue = 0.0f;
    auto dry = filled (1, 1680, 1.0f);
    run (effect, dry);
    EXPECT_NEAR (dry.getSample (0, 839), 1.0f - std::pow (10.0f, -2.5f), 1.0e-5f);
}

TEST (MixableEffect, MixHalfwayBlendsAfterTheRampAndLongBlocksRunInParts)
{
    ConstantWet effect;
    prepare (effect, 48000.0, 256);
    effect.setMix (50.0);

    auto b = filled (2, 4000, 0.0f); // longer than prepared
    run (effect, b);
    EXPECT_NEAR (b.getSample (0, 3999), 0.5f, 1.0e-4f);
    EXPECT_NEAR (b.getSample (1, 100), std::pow (10.0f, (20.0f * std::log10 (0.5f)) * 101.0f / 1680.0f / 20.0f), 1.0e-4f);
    EXPECT_EQ (effect.preCalls, (4000 + 255) / 256);
}

TEST (EffectChain, GainStagesAndBypassFade)
{
    TestProcessor processor;
    pluvex::Effect effect (processor);
    prepare (effect, 48000.0, 512);

    struct Case { float inputDb, outputDb, expectedFactor; };

    for (const auto c : { Case { 0.0f, 0.0f, 1.0f }, Case { -6.0f, 0.0f, std::pow (10.0f, -0.3f) },
                          Case { 0.0f, -100.0f, 0.0f }, Case { -120.0f, 12.0f, 0.0f },
                          Case { -6.0f, -6.0f, std::pow (10.0f, -0.6f) } })
    {
        effect.setInputGainDecibels (c.inputDb);
        effect.setOutputGainDecibels (c.outputDb);
        auto b = filled (2, 512, 0.5f);
        run (effect, b);
        EXPECT_NEAR (b.getSample (1, 0), 0.5f * c.expectedFactor, 1.0e-6f) << c.inputDb << " " << c.outputDb;
    }

    // Off: fades to unity gain over 35 ms, then the signal passes unchanged.
    EXPECT_TRUE (effect.setEnabled (false));
    auto fading = filled (2, 2048, 0.5f);
    run (effect, fading);
    EXPECT_LT (fading.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (fading.getSample (0, 2047), 0.5f);

    auto off = filled (2, 512, 0.5f);
    run (effect, off);
    EXPECT_EQ (off.getSample (0, 100), 0.5f);

    EXPECT_FALSE (effect.setEnabled (true));
    auto back = filled (2, 2048, 0.5f);
    run (effect, back);
    EXPECT_NEAR (back.getSample (0, 2047), 0.5f * std::pow (10.0f, -0.6f), 1.0e-6f);
}
