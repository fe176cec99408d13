#pragma once

#include <juce_core/juce_core.h>

/** Threads of this process with the given name, as the system shows it (Linux). Any
    thread. */
inline int threadsNamed (const juce::String& name)
{
    int count = 0;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;

    return count;
}
