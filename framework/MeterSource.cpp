#include "framework/MeterSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace pluvex
{
void MeterSource::updateLevels (const float* const* channels, int numChannels, int numSamples) noexcept
{
    jassert (channels != nullptr || numChannels == 0);

    if (numChannels <= 0 || numSamples <= 0)
        return;

    const auto* right = numChannels > 1 ? channels[1] : channels[0];
    leftLevel.store (juce::FloatVectorOperations::findMaximum (channels[0], numSamples), std::memory_order_relaxed);
    rightLevel.store (juce::FloatVectorOperations::findMaximum (right, numSamples), std::memory_order_relaxed);
}

} // namespace pluvex
