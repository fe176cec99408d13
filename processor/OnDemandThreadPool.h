#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

/** A pool of up to a fixed number of threads that run juce::ThreadPoolJob objects,
    as juce::ThreadPool does, but that costs nothing while it has no work: a thread
    starts only when a job is queued and no started thread is free, and a started
    thread sleeps without any timed wake-up until the next job. (juce::ThreadPool
    starts every thread at once, and each wakes twice a second to look for work.)

    Jobs run in the order they were added. A job's runJob may return
    jobNeedsRunningAgain to be queued again at the end, unless it was told to exit.
    removeAllJobs drops the queued jobs and may tell the running ones to exit, which
    reaches every listener of the job (a job's StopSignal), and then waits for them.

    Threading: every method may be called from any thread but the audio thread; a job
    must not call removeAllJobs with a wait for itself. The destructor removes all
    jobs, interrupting the running ones, and waits until every thread has ended, so
    nothing of the pool runs on after it.
*/
class OnDemandThreadPool
{
public:
    /** Up to maxThreads threads with this name, none started yet. */
    OnDemandThreadPool (const juce::String& threadName, int maxThreads);
    ~OnDemandThreadPool();

    /** Queues the job and wakes or starts a thread for it. The pool deletes the job
        when it has finished if deleteJobWhenFinished is set; otherwise the caller must
        keep it alive until it has finished or been removed. When no thread can be
        started the job waits in the queue until a thread is free. */
    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);

    /** Drops every queued job (deleting those the pool owns); when interruptRunningJobs
        is set, tells the running ones to exit. Then waits until the jobs that were
        running have ended (and been deleted, when the pool owns them), at most
        timeOutMs, or without a time-out when it is negative. Returns whether they all
        ended in time. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMs);

    /** Jobs queued or running. */
    int getNumJobs() const;

    /** The most threads the pool may run. */
    int getNumThreads() const noexcept { return maxThreads; }

    /** Threads started so far (they stay, asleep, until the pool goes). */
    int getNumStartedThreads() const;

private:
    struct Entry
    {
        juce::ThreadPoolJob* job = nullptr;
        bool deleteWhenFinished = false;
        juce::uint64 serial = 0;
        bool ending = false; // runJob has returned: nobody may touch the job any more
    };

    void runWorker();
    void runOneJob (std::unique_lock<std::mutex>& lock);
    void startWorkerIfNeeded();

    const juce::String threadName;
    const int maxThreads;

    mutable std::mutex mutex;
    std::condition_variable workQueued, jobEnded;
    std::deque<Entry> queued;
    std::vector<Entry> running;
    std::vector<std::thread> workers;
    int idleWorkers = 0;
    juce::uint64 lastSerial = 0;
    bool stopping = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnDemandThreadPool)
};
