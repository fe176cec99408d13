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
    message thread (libFuzzer calls every input on it), and goes when the process exits,
    before JUCE's own objects and while its threads may still run: left to the end,
    its threads would run on into objects that exit() has destroyed. HOME and the XDG folders point at a fresh temporary folder first, so a
    run never touches the user's preferences, presets or downloads; the folder goes
    when the process ends. scripts/fuzz gives each run a virtual display of its own:
    without one JUCE takes display :0, whoever owns it, and the run ends when that
    display goes away.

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

/** Replaces the file's content with exactly these bytes, none included:
    File::replaceWithData deletes the file for no bytes, and an empty file (as a crash
    or a broken download can leave) is a case of its own. */
inline void writeFile (const juce::File& file, const void* data, std::size_t size)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    // No bytes may come as a null pointer, which the stream hands to memcpy.
    expect (out.openedOk() && (size == 0 || out.write (data, size)), "a file of the run cannot be written");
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

        static const std::string removedAtExit = pattern;
        std::atexit ([] { std::error_code ignored; std::filesystem::remove_all (removedAtExit, ignored); });
        return juce::File (pattern);
    }();

    return home;
}

inline PluvexAudioProcessor& processor()
{
    // The exit handler is made after the processor, so it runs before the destructors
    // of JUCE's objects that the processor's construction made, and after those of
    // whatever a harness made later (its request handler).
    static juce::ScopedJuceInitialiser_GUI* initialiser = nullptr;
    static PluvexAudioProcessor* instance = nullptr;

    if (instance == nullptr)
    {
        scratchHome();
        initialiser = new juce::ScopedJuceInitialiser_GUI();
        instance = new PluvexAudioProcessor();
        instance->prepareToPlay (44100.0, 512);
        std::atexit ([] { delete instance; delete initialiser; });
    }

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
