#pragma once

#include "framework/MixableEffectBase.h"

namespace pluvex
{
/** Turns one of the framework's dsp processors into a mixable effect: the processor
    runs over the whole block as the wet path.

    Threading: as MixableEffectBase; getProcessor's setters are for the audio thread.
*/
template <typename Processor>
class MixableProcessorWrapper : public MixableEffectBase
{
public:
    Processor& getProcessor() noexcept { return processor; }
    const Processor& getProcessor() const noexcept { return processor; }

protected:
    void prepareEffect (const juce::dsp::ProcessSpec& spec) override { processor.prepare (spec); }

    void processEffect (const juce::dsp::ProcessContextReplacing<float>& context) noexcept override
    {
        processor.process (context);
    }

private:
    Processor processor;
};

} // namespace pluvex
