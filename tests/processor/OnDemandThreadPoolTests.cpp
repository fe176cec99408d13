#include "processor/OnDemandThreadPool.h"
#include "tests/support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
/** Where the test and its jobs meet: jobs check in, then hold their thread until the
    test opens the gate or the pool tells them to exit. */
class Gate
{
public:
    void arrive()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++arrived;
        changed.notify_all();
    }

    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }

    /** Wakes waiters to look again; under the lock, so no waiter between its check
        and its sleep misses it. */
    void poke()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        changed.notify_all();
    }

    template <typename Condition>
    void waitFor (Condition condition)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, condition);
    }

    void waitForArrivals (int count)
    {
        waitFor ([&] { return arrived >= count; });
    }

    int arrivals()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return arrived;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool isOpen = false;
};

/** Holds its thread at the gate; the pool's exit signal reaches it through a listener,
    as it reaches a download's stop signal. */
class GateJob final : public juce::ThreadPoolJob,
                      private juce::Thread::Listener
{
public:
    GateJob (Gate& g, std::atomic<int>& deletions, bool honoursExit = true, int runs = 1)
        : juce::ThreadPoolJob ("gate"), gate (g), deleted (deletions), exits (honoursExit), runsLeft (runs)
    {
        addListener (this);
    }

    ~GateJob() override
    {
        removeListener (this);
        ++deleted;
    }

    JobStatus runJob() override
    {
        gate.arrive();
        gate.waitFor ([this] { return gate.isOpen || (exits && shouldExit()); });
        return --runsLeft > 0 ? jobNeedsRunningAgain : jobHasFinished;
    }

    std::atomic<bool> heardExit { false };

private:
    void exitSignalSent() override
    {
        heardExit = true;
        gate.poke();
    }

    Gate& gate;
    std::atomic<int>& deleted;
    const bool exits;
    int runsLeft;
};
} // namespace

TEST (OnDemandThreadPool, StartsThreadsOnlyForQueuedWorkAndNeverMoreThanItsSize)
{
    Gate gate;
    std::atomic<int> deleted { 0 };
    OnDemandThreadPool pool ("Idle Pool Test", 3);
    EXPECT_EQ (pool.getNumStartedThreads(), 0);
    EXPECT_EQ (threadsNamed ("Idle Pool Test"), 0);

    for (int i = 0; i < 5; ++i)
        pool.addJob (new GateJob (gate, deleted), true);

    gate.waitForArrivals (3);
    EXPECT_EQ (pool.getNumStartedThreads(), 3);
    EXPECT_EQ (threadsNamed ("Idle Pool Test"), 3);
    EXPECT_EQ (pool.getNumJobs(), 5);
    EXPECT_EQ (gate.arrivals(), 3); // two wait for a free thread

    gate.open();
    gate.waitForArrivals (5);
    EXPECT_TRUE (pool.removeAllJobs (false, -1));
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_EQ (deleted.load(), 5);

    // Started threads are reused: one more job starts no new thread.
    pool.addJob (new GateJob (gate, deleted), true);
    gate.waitForArrivals (6);
    EXPECT_TRUE (pool.removeAllJobs (false, -1));
    EXPECT_EQ (pool.getNumStartedThreads(), 3);
}

TEST (OnDemandThreadPool, RemoveAllJobsDropsQueuedOnesAndStopsAndWaitsForRunningOnes)
{
    Gate gate;
    std::atomic<int> deleted { 0 };
    OnDemandThreadPool pool ("Pool", 1);

    auto* running = new GateJob (gate, deleted);
    GateJob queued (gate, deleted); // the caller's, not the pool's
    pool.addJob (running, true);
    pool.addJob (&queued, false);
    gate.waitForArrivals (1);

    EXPECT_TRUE (pool.removeAllJobs (true, -1));
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_EQ (deleted.load(), 1);      // the running job ended and was deleted before the return
    EXPECT_EQ (gate.arrivals(), 1);     // the queued one never ran
    EXPECT_FALSE (queued.heardExit);    // and was not told to exit: it was only dropped

    // A job that ignores the exit signal keeps the wait to its time-out.
    auto* stubborn = new GateJob (gate, deleted, false);
    pool.addJob (stubborn, true);
    gate.waitForArrivals (2);
    EXPECT_FALSE (pool.removeAllJobs (true, 50));
    EXPECT_TRUE (stubborn->heardExit);
    gate.open();
    EXPECT_TRUE (pool.removeAllJobs (false, -1));
    EXPECT_EQ (deleted.load(), 2);
}

TEST (OnDemandThreadPool, AJobRunsAgainUntilItFinishesOrIsToldToExit)
{
    Gate gate;
    std::atomic<int> deleted { 0 };
    OnDemandThreadPool pool ("Pool", 2);
    gate.open();

    pool.addJob (new GateJob (gate, deleted, true, 3), true);
    gate.waitForArrivals (3);
    EXPECT_TRUE (pool.removeAllJobs (false, -1));
    EXPECT_EQ (deleted.load(), 1);

    // Told to exit while it runs, a job that asks for another run is not run again.
    Gate held;
    pool.addJob (new GateJob (held, deleted, true, 100), true);
    held.waitForArrivals (1);
    EXPECT_TRUE (pool.removeAllJobs (true, -1));
    EXPECT_EQ (held.arrivals(), 1);
    EXPECT_EQ (deleted.load(), 2);
}

TEST (OnDemandThreadPool, DestructionStopsRunningJobsAndLeavesNoThreadBehind)
{
    Gate gate;
    std::atomic<int> deleted { 0 };

    {
        OnDemandThreadPool pool ("Pool Teardown", 4);

        for (int i = 0; i < 6; ++i)
            pool.addJob (new GateJob (gate, deleted), true);

        gate.waitForArrivals (4);
    }

    EXPECT_EQ (deleted.load(), 6);
    EXPECT_EQ (gate.arrivals(), 4);
    EXPECT_TRUE (noThreadNamedWithin ("Pool Teardown", 2000));
}
