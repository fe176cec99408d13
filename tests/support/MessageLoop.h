#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Runs the message loop (posted steps, timers) until `done` holds or the time is up;
    returns `done` as it stands at the end. Message thread only. */
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}
