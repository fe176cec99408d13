#pragma once

#include "framework/ValueTreeBlob.h"
#include "processor/PluvexAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

/** What the harnesses that drive the product's shared code share.

    One processor serves every input of a run: building one per input would cost far
    more than the input itself. It is made on first use, on the thread that then is the
    message thread (libFuzzer calls every input on it), and lives until the process
    ends, never destroyed: libFuzzer leaves by exit(), after which JUCE's singletons
    are gone. HOME and the XDG folders point at a fresh temporary folder first, so a
    run never touches the user's preferences, presets or downloads; the folder goes
    when the process ends. The runs have no display: the product takes its paths for
    a machine without one, and no display that another program owns can end the run
    by going away.

    Threading: the fuzzer's thread only. */
namespace fuzzing
{
/** Stops the run with the fault's description when a property does not hold. */
inline void expect (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fault: %s\n", what);
        std::abort();
    }
}

inline const juce::File& scratchHome()
{
    static const juce::File home = []
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
        expect (mkdtemp (pattern.data()) != nullptr, "no temporary folder");
        setenv ("HOME", pattern.c_str(), 1);

        for (auto [name, sub] : { std::pair { "XDG_DATA_HOME", "/.local/share" },
                                  std::pair { "XDG_CONFIG_HOME", "/.config" },
                                  std::pair { "XDG_CACHE_HOME", "/.cache" } })
        {
            const auto folder = pattern + sub;
            std::filesystem::create_directories (folder);
            setenv (name, folder.c_str(), 1);
        }

        unsetenv ("DISPLAY");
        unsetenv ("WAYLAND_DISPLAY");

        static const std::string removedAtExit = pattern;
        std::atexit ([] { std::error_code ignored; std::filesystem::remove_all (removedAtExit, ignored); });
        return juce::File (pattern);
    }();

    return home;
}

/** JUCE's set-up for the process; the calling thread becomes the message thread. */
inline void startJuce()
{
    scratchHome();
    static juce::ScopedJuceInitialiser_GUI* const initialiser = new juce::ScopedJuceInitialiser_GUI();
    (void) initialiser;
}

inline PluvexAudioProcessor& processor()
{
    static PluvexAudioProcessor* const instance = []
    {
        startJuce();
        auto* p = new PluvexAudioProcessor();
        p->prepareToPlay (44100.0, 512);
        return p;
    }();

    return *instance;
}

/** Runs what the input posted to the message thread, so that nothing piles up and
    what a handler posted runs within the input that caused it. */
inline void dispatchPendingMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** Every host parameter holds a finite value within its normalised range, whatever
    the input restored or requested. */
inline void expectHostValuesInRange (PluvexAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const auto value = parameter->getValue();
        expect (std::isfinite (value) && value >= 0.0f && value <= 1.0f, "a host parameter left its range");
    }
}

/** The state as the host would save it now; a saved state that could not be restored
    again would be lost with the next session. */
inline juce::MemoryBlock expectRestorableState (PluvexAudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    expect (state.getSize() > 0, "the processor saved an empty state");
    expect (pluvex::ValueTreeBlob::isWellFormed (state.getData(), state.getSize()),
            "the processor saved a state it would refuse");
    return state;
}
} // namespace fuzzing
