#include "tests/host/ParameterWalker.h"

ParameterWalker::ParameterWalker (const juce::Array<juce::AudioProcessorParameter*>& parameters, juce::int64 seed)
    : thread ([this, parameters, seed] { walk (parameters, seed); })
{
}

ParameterWalker::~ParameterWalker()
{
    stop();
}

void ParameterWalker::stop()
{
    stopping = true;

    if (thread.joinable())
        thread.join();
}

void ParameterWalker::walk (const juce::Array<juce::AudioProcessorParameter*>& parameters, juce::int64 seed)
{
    juce::Random random (seed);

    while (! stopping && ! parameters.isEmpty())
    {
        auto* parameter = parameters[random.nextInt (parameters.size())];
        parameter->setValue (random.nextFloat());
        readBack += parameter->getValue();
        ++stepCount;
    }
}
