#include "processor/SampleLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
/** Spins (yielding) until done holds; loads and tests meet on flags, not on time. */
template <typename Condition>
void waitUntil (Condition done)
{
    while (! done())
        std::this_thread::yield();
}
} // namespace

TEST (SampleLoader, ANewerLoadStopsTheRunningOneAndReplacesTheOneWaiting)
{
    SampleLoader loader;
    std::atomic<bool> firstStarted { false }, firstStopped { false }, release { false };
    std::atomic<int> secondRuns { 0 }, thirdRuns { 0 };

    loader.submit ([&] (StopSignal& stop)
    {
        firstStarted = true;
        waitUntil ([&] { return stop.isStopRequested(); });
        firstStopped = true;
        waitUntil ([&] { return release.load(); }); // holds the thread while the test submits
    });

    waitUntil ([&] { return firstStarted.load(); });
    loader.submit ([&] (StopSignal&) { ++secondRuns; });
    waitUntil ([&] { return firstStopped.load(); });
    EXPECT_EQ (loader.getNumUnfinished(), 2);

    loader.submit ([&] (StopSignal& stop) { EXPECT_FALSE (stop.isStopRequested()); ++thirdRuns; });
    release = true;
    waitUntil ([&] { return loader.getNumUnfinished() == 0; });

    EXPECT_EQ (secondRuns.load(), 0);
    EXPECT_EQ (thirdRuns.load(), 1);

    // A load that throws ends silently; the next one runs.
    std::atomic<bool> thrown { false };
    loader.submit ([&] (StopSignal&) { thrown = true; throw std::runtime_error ("bad sample"); });
    waitUntil ([&] { return loader.getNumUnfinished() == 0; });
    loader.submit ([&] (StopSignal&) { ++thirdRuns; });
    waitUntil ([&] { return loader.getNumUnfinished() == 0; });
    EXPECT_TRUE (thrown.load());
    EXPECT_EQ (thirdRuns.load(), 2);
}

TEST (SampleLoader, ShutdownStopsTheRunningLoadWaitsForItAndRefusesMore)
{
    SampleLoader loader;
    std::atomic<bool> started { false }, dropped { false }, returned { false };
    std::atomic<int> laterRuns { 0 };

    // The running load holds on until the shutdown has dropped the waiting one: were
    // it to return at the first stop (the second submit's), the waiting load could
    // start before the shutdown.
    loader.submit ([&] (StopSignal& stop)
    {
        started = true;
        waitUntil ([&] { return stop.isStopRequested() && dropped.load(); });
        returned = true;
    });

    waitUntil ([&] { return started.load(); });
    loader.submit ([&] (StopSignal&) { ++laterRuns; }); // waiting: dropped by the shutdown
    std::thread watcher ([&]
    {
        waitUntil ([&] { return loader.getNumUnfinished() == 1; }); // only the running one is left
        dropped = true;
    });
    loader.shutdown();
    watcher.join();
    EXPECT_TRUE (returned.load());

    loader.submit ([&] (StopSignal&) { ++laterRuns; });
    EXPECT_EQ (loader.getNumUnfinished(), 0);
    EXPECT_EQ (laterRuns.load(), 0);
}

TEST (SampleLoader, CancelStopsTheRunningLoadAndDropsTheWaitingOne)
{
    SampleLoader loader;
    std::atomic<bool> started { false }, release { false };
    std::atomic<int> waitingRuns { 0 };

    loader.submit ([&] (StopSignal& stop)
    {
        started = true;
        waitUntil ([&] { return stop.isStopRequested() && release.load(); });
    });

    waitUntil ([&] { return started.load(); });
    loader.cancel();
    loader.submit ([&] (StopSignal&) { ++waitingRuns; });
    loader.cancel();
    release = true;
    waitUntil ([&] { return loader.getNumUnfinished() == 0; });
    EXPECT_EQ (waitingRuns.load(), 0);
}
