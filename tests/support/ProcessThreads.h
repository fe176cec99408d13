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

/** Whether, within timeoutMs, no thread of the name is listed any more. A joined thread
    can still be listed for a moment: the kernel lets the join return before it takes
    the thread out of /proc, and a loaded machine may run that last step late. A thread
    that was never joined and keeps running is still listed when the time is up. */
inline bool noThreadNamedWithin (const juce::String& name, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (threadsNamed (name) != 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::yield();
    }

    return true;
}
