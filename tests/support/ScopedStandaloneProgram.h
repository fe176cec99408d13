#pragma once

#include <juce_events/juce_events.h>

/** Makes the code under test believe it runs inside the standalone program, which it
    decides by whether JUCE's application factory is set. */
class ScopedStandaloneProgram
{
public:
    ScopedStandaloneProgram() { juce::JUCEApplicationBase::createInstance = &noApplication; }
    ~ScopedStandaloneProgram() { juce::JUCEApplicationBase::createInstance = nullptr; }

    ScopedStandaloneProgram (const ScopedStandaloneProgram&) = delete;
    ScopedStandaloneProgram& operator= (const ScopedStandaloneProgram&) = delete;

private:
    static juce::JUCEApplicationBase* noApplication() { return nullptr; }
};
