#include "platform/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST (WakeSignal, ASignalFromAnotherThreadEndsTheWaitAndManyCountAsOne)
{
    WakeSignal wake;
    std::atomic<bool> waiting { false };
    bool woken = false;

    std::thread sleeper ([&]
    {
        waiting = true;
        woken = wake.wait (60000);
    });

    while (! waiting.load())
        std::this_thread::yield();

    wake.signal();
    sleeper.join();
    EXPECT_TRUE (woken);

    // Signals given while nobody waits end one wait, not several.
    wake.signal();
    wake.signal();
    wake.signal();
    EXPECT_TRUE (wake.wait (0));
    EXPECT_FALSE (wake.wait (0));
}

TEST (WakeSignal, AWaitWithoutASignalEndsWhenItsTimeIsUp)
{
    WakeSignal wake;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (wake.wait (30));
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (29));
}
