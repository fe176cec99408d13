#include "framework/Effect.h"

#include <cmath>

namespace pluvex
{
Effect::Effect (juce::AudioProcessor& owner) : processor (owner)
{
    juce::ignoreUnused (processor);

    // A new gain takes effect from the next sample; the owner sets both before the
    // first block.
    for (auto* stage : { &inputStage, &outputStage })
    {
        stage->getProcessor().setRampDurationSeconds (0.0);
        stage->getProcessor().setGainLinear (0.0f);
    }
}

Effect::~Effect() = default;

float Effect::decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

bool Effect::setEnabled (bool shouldBeEnabled) noexcept
{
    inputStage.setEnabled (shouldBeEnabled);
    outputStage.setEnabled (shouldBeEnabled);
    return MixableEffectBase::setEnabled (shouldBeEnabled);
}

void Effect::setInputGainDecibels (float decibels) noexcept
{
    inputStage.getProcessor().setGainLinear (decibelsToGain (decibels));
}

void Effect::setOutputGainDecibels (float decibels) noexcept
{
    outputStage.getProcessor().setGainLinear (decibelsToGain (decibels));
}

void Effect::prepareEffect (const juce::dsp::ProcessSpec& spec)
{
    inputStage.prepare (spec);
    outputStage.prepare (spec);
}

void Effect::preProcess (juce::dsp::AudioBlock<float>& block) noexcept
{
    inputStage.process (block);
}

void Effect::postProcess (juce::dsp::AudioBlock<float>& block) noexcept
{
    outputStage.process (block);
}

} // namespace pluvex
