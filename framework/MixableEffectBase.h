#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace pluvex
{
/** Base of the library's audio effects: an on/off switch and a wet/dry mix that never
    click. The wet level follows a 35 ms ramp, linear in decibels; the dry signal fills
    the rest. In the steady states (fully wet, fully off) no copy and no per-sample mix
    is made.

    Derived effects implement prepareEffect and processEffect (their wet processing, in
    place) and may hook processDry, preProcess (before everything, every block) and
    postProcess (after the mix, skipped while the effect is fully off).

    Threading: audio thread only (prepare runs while the audio is stopped); no locks.
*/
class MixableEffectBase
{
public:
    MixableEffectBase();
    virtual ~MixableEffectBase();

    /** Stores the switch and re-targets the wet level; returns true when now off. */
    virtual bool setEnabled (bool shouldBeEnabled) noexcept;

    /** Per cent of wet signal; re-targets the wet level. */
    void setMix (double percentWet) noexcept;

    /** Sizes the ramps (one per channel, floor(rate × 0.035) steps, each at its
        target) and the scratch space, then prepares the derived effect. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Processes one block in place. Blocks longer than prepared run in parts. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    bool isEnabled() const noexcept { return enabled; }
    double getMix() const noexcept { return mix; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The first channel's wet level in decibels, and whether it is still moving. */
    float getWetLevelDecibels() const noexcept;
    bool isRamping() const noexcept;

    /** Wet level of a switch state and mix: 20·log10 (on × mix / 100), not below -100. */
    static float wetLevelTarget (bool on, double percentWet) noexcept;

protected:
    virtual void prepareEffect (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void processEffect (const juce::dsp::ProcessContextReplacing<float>& context) noexcept = 0;
    virtual void processDry (juce::dsp::AudioBlock<float>& dry) noexcept;
    virtual void preProcess (juce::dsp::AudioBlock<float>& block) noexcept;
    virtual void postProcess (juce::dsp::AudioBlock<float>& block) noexcept;

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void retarget() noexcept;
    void processPart (juce::dsp::AudioBlock<float> block) noexcept;
    bool wetPathNeeded() const noexcept;
    bool isFullyWet() const noexcept;
    void computeGains (int numSamples) noexcept;

    double rampSeconds = 0.035;
    juce::AudioBuffer<float> scratch;
    bool enabled = true;
    double mix = 100.0;
    double sampleRate = 48000.0;
    std::vector<Ramp> wetLevels;
    std::vector<float> wetGains, dryGains;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixableEffectBase)
};

} // namespace pluvex
