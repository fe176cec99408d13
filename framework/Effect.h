#pragma once

#include "framework/MixableProcessorWrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace pluvex
{
/** The processor's output chain: an input gain stage, the chain's own processing
    (which leaves the signal unchanged) and an output gain stage. Switching the chain
    off (power off or host bypass) fades all gain processing out over 35 ms; once the
    fade has finished the output stage is not run and the input stage passes the
    signal unchanged.

    It also keeps the host transport values of the last block (playing, tempo, time
    signature, bar percentage).

    Threading: audio thread (prepare while the audio is stopped). The transport values
    are atomic and may be read on any thread.
*/
class Effect : public MixableEffectBase
{
public:
    using GainStage = MixableProcessorWrapper<juce::dsp::Gain<float>>;

    /** Host transport as seen by the last block. */
    struct HostTransport
    {
        std::atomic<bool> playing { false };
        std::atomic<double> tempo { 120.0 };
        std::atomic<int> numerator { 4 };
        std::atomic<int> denominator { 4 };
        std::atomic<float> barPercentage { 0.0f };
    };

    explicit Effect (juce::AudioProcessor& owner);
    ~Effect() override;

    /** Switches the chain and both gain stages together. */
    bool setEnabled (bool shouldBeEnabled) noexcept override;

    /** The stage's gain becomes 10^(dB/20), or 0 at -100 dB or below; from the next sample. */
    void setInputGainDecibels (float decibels) noexcept;
    void setOutputGainDecibels (float decibels) noexcept;

    static float decibelsToGain (float decibels) noexcept;

    GainStage& getInputStage() noexcept { return inputStage; }
    GainStage& getOutputStage() noexcept { return outputStage; }

    HostTransport transport;

protected:
    void prepareEffect (const juce::dsp::ProcessSpec& spec) override;
    void processEffect (const juce::dsp::ProcessContextReplacing<float>&) noexcept override {}
    void processDry (juce::dsp::AudioBlock<float>&) noexcept override {}
    void preProcess (juce::dsp::AudioBlock<float>& block) noexcept override;
    void postProcess (juce::dsp::AudioBlock<float>& block) noexcept override;

private:
    juce::AudioProcessor& processor;
    GainStage inputStage, outputStage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Effect)
};

} // namespace pluvex
