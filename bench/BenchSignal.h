#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace bench
{
/** Two tones and a little noise in stereo, so that a stretcher has transients and
    partials to follow; the same seed every time, so runs compare. */
inline juce::AudioBuffer<float> twoTonesAndNoise (double rate, int numSamples)
{
    juce::AudioBuffer<float> b (2, numSamples);
    juce::Random random (1);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto tone = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                        + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 331.0 * t);
        b.setSample (0, i, (float) tone + 0.05f * (random.nextFloat() - 0.5f));
        b.setSample (1, i, (float) tone - 0.05f * (random.nextFloat() - 0.5f));
    }

    return b;
}
} // namespace bench
