#pragma once

#include <juce_events/juce_events.h>

#include <memory>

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

/** A processor built as inside the standalone program. Its standalone flag is read at
    construction; state operations ask again each time, so tests of those keep a
    ScopedStandaloneProgram alive instead. */
template <typename Processor, typename... Args>
std::unique_ptr<Processor> makeStandaloneProcessor (Args&&... args)
{
    const ScopedStandaloneProgram standalone;
    return std::make_unique<Processor> (std::forward<Args> (args)...);
}
