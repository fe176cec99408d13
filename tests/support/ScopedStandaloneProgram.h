#pragma once

#include "processor/BridgeLink.h"

#include <juce_events/juce_events.h>

#include <memory>

/** Makes the code under test believe it runs inside the standalone program, which it
    decides by whether JUCE's application factory is set.

    A processor built meanwhile starts the program's Bridge-link server; here it
    listens on a free port that the system picks, never on the program's own ports
    (12000 to 12100), which parallel tests would fight over and a real program on
    the machine may hold. */
class ScopedStandaloneProgram
{
public:
    ScopedStandaloneProgram()
    {
        juce::JUCEApplicationBase::createInstance = &noApplication;
        BridgeLink::setPortsForNewProcessors ({ 0, 0 });
    }

    ~ScopedStandaloneProgram()
    {
        juce::JUCEApplicationBase::createInstance = nullptr;
        BridgeLink::setPortsForNewProcessors ({});
    }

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
