#pragma once

#include "tests/host/PluginTestHost.h"

#include <string>

/** Loads a built module's binary straight into the process and unloads it again, as a
    host's scanner does, through the bare entry points of its format: the module must
    leave the process whole (no thread of its own left running, nothing that keeps it
    mapped), and come back as new the next time.

    Threading: the test's (message) thread. */
class ModuleLifetime
{
public:
    /** The shared object inside a VST3 bundle; a VST2 module is one itself. */
    static juce::File binaryOf (PluginTestHost::Format, const juce::File& module);

    /** Whether the binary is mapped into this process now. */
    static bool isMapped (const juce::File& binary);

    /** One load and unload: a VST2 module makes an instance and closes it; a VST3 module
        is entered, hands out its factory, which is released, and is left. The error,
        or an empty text. */
    static std::string loadAndUnload (PluginTestHost::Format, const juce::File& binary);
};
