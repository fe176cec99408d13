#pragma once

#include <chrono>
#include <functional>
#include <thread>

/** Waits until `condition` holds, for state that another thread changes without
    signalling (an atomic flag of a worker); it looks again after each yield of the
    processor. The bound only ends a hang: a loaded machine stays far below it.
    Returns the condition as it stands at the end. Any thread. */
inline bool waitForCondition (const std::function<bool()>& condition,
                              std::chrono::milliseconds hangBound = std::chrono::seconds (60))
{
    const auto end = std::chrono::steady_clock::now() + hangBound;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return condition();

        std::this_thread::yield();
    }

    return true;
}
