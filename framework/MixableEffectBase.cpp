#include "framework/MixableEffectBase.h"

#include <cmath>

namespace pluvex
{
namespace
{
constexpr float silentDecibels = -100.0f;

float decibelsToWetGain (float level) noexcept
{
    return level > silentDecibels ? std::pow (10.0f, level / 20.0f) : 0.0f;
}
} // namespace

MixableEffectBase::MixableEffectBase() = default;
MixableEffectBase::~MixableEffectBase() = default;

void MixableEffectBase::processDry (juce::dsp::AudioBlock<float>&) noexcept {}
void MixableEffectBase::preProcess (juce::dsp::AudioBlock<float>&) noexcept {}
void MixableEffectBase::postProcess (juce::dsp::AudioBlock<float>&) noexcept {}

//==============================================================================
float MixableEffectBase::wetLevelTarget (bool on, double percentWet) noexcept
{
    const auto v = (on ? 1.0 : 0.0) * percentWet / 100.0;

    if (v <= 0.0)
        return silentDecibels;

    return std::max (silentDecibels, (float) (20.0 * std::log10 (v)));
}

bool MixableEffectBase::setEnabled (bool shouldBeEnabled) noexcept
{
    enabled = shouldBeEnabled;
    retarget();
    return ! enabled;
}

void MixableEffectBase::setMix (double percentWet) noexcept
{
    mix = percentWet;
    retarget();
}

void MixableEffectBase::retarget() noexcept
{
    const auto target = wetLevelTarget (enabled, mix);

    for (auto& ramp : wetLevels)
        ramp.setTargetValue (target);
}

float MixableEffectBase::getWetLevelDecibels() const noexcept
{
    return wetLevels.empty() ? wetLevelTarget (enabled, mix) : wetLevels.front().getCurrentValue();
}

bool MixableEffectBase::isRamping() const noexcept
{
    return ! wetLevels.empty() && wetLevels.front().isSmoothing();
}

//==============================================================================
void MixableEffectBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto channels = (size_t) spec.numChannels;
    const auto capacity = (size_t) std::max (1, (int) spec.maximumBlockSize);

    wetLevels.resize (channels);

    for (auto& ramp : wetLevels)
        ramp.reset ((int) std::floor (spec.sampleRate * rampSeconds));

    sampleRate = spec.sampleRate;
    scratch.setSize ((int) channels, (int) capacity, false, false, true);
    wetGains.assign (capacity, 0.0f);
    dryGains.assign (capacity, 0.0f);

    prepareEffect (spec);
}

void MixableEffectBase::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    process (juce::dsp::AudioBlock<float> (channels, (size_t) numChannels, (size_t) numSamples));
}

void MixableEffectBase::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // The per-sample gains and the dry copy are sized by prepare; a longer block runs
    // in parts of that size rather than allocating here.
    const auto part = wetGains.size();
    jassert (part > 0); // prepare first

    if (part == 0)
        return;

    const auto total = block.getNumSamples();

    if (total == 0)
    {
        processPart (block);
        return;
    }

    for (size_t start = 0; start < total; start += part)
        processPart (block.getSubBlock (start, std::min (part, total - start)));
}

bool MixableEffectBase::wetPathNeeded() const noexcept
{
    return (enabled && mix != 0.0) || (int) getWetLevelDecibels() != (int) silentDecibels;
}

bool MixableEffectBase::isFullyWet() const noexcept
{
    return enabled && mix == 100.0 && getWetLevelDecibels() == 0.0f && ! isRamping();
}

void MixableEffectBase::computeGains (int numSamples) noexcept
{
    if (wetLevels.empty())
    {
        std::fill (wetGains.begin(), wetGains.begin() + numSamples, decibelsToWetGain (getWetLevelDecibels()));
    }
    else
    {
        auto& ramp = wetLevels.front();
        int n = 0;

        for (; n < numSamples && ramp.isSmoothing(); ++n)
            wetGains[(size_t) n] = decibelsToWetGain (ramp.getNextValue());

        // Once the ramp has arrived the rest of the block shares its final gain.
        std::fill (wetGains.begin() + n, wetGains.begin() + numSamples, decibelsToWetGain (ramp.getCurrentValue()));

        for (size_t ch = 1; ch < wetLevels.size(); ++ch)
            wetLevels[ch] = ramp;
    }

    for (int n = 0; n < numSamples; ++n)
        dryGains[(size_t) n] = 1.0f - wetGains[(size_t) n];
}

void MixableEffectBase::processPart (juce::dsp::AudioBlock<float> block) noexcept
{
    preProcess (block);

    if (! wetPathNeeded())
    {
        processDry (block);
        return;
    }

    const auto numSamples = (int) block.getNumSamples();
    const auto numChannels = std::min (block.getNumChannels(), (size_t) scratch.getNumChannels());

    if (isFullyWet())
    {
        processEffect (juce::dsp::ProcessContextReplacing<float> (block));
        postProcess (block);
        return;
    }

    computeGains (numSamples);

    if (block.getNumChannels() == 0)
    {
        auto dry = block;
        processEffect (juce::dsp::ProcessContextReplacing<float> (block));
        processDry (dry);
        postProcess (block);
        return;
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
        scratch.copyFrom ((int) ch, 0, block.getChannelPointer (ch), numSamples);

    auto dry = juce::dsp::AudioBlock<float> (scratch).getSubsetChannelBlock (0, numChannels).getSubBlock (0, (size_t) numSamples);

    processEffect (juce::dsp::ProcessContextReplacing<float> (block));
    processDry (dry);

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        auto* out = block.getChannelPointer (ch);
        const auto* in = dry.getChannelPointer (ch);

        for (int n = 0; n < numSamples; ++n)
            out[n] = out[n] * wetGains[(size_t) n] + in[n] * dryGains[(size_t) n];
    }

    postProcess (block);
}

} // namespace pluvex
