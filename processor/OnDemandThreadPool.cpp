#include "processor/OnDemandThreadPool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace
{
juce::ThreadPoolJob::JobStatus runSafely (juce::ThreadPoolJob& job)
{
    try
    {
        return job.runJob();
    }
    catch (...)
    {
        jassertfalse; // a job must not throw: it counts as finished
        return juce::ThreadPoolJob::jobHasFinished;
    }
}
} // namespace

//==============================================================================
OnDemandThreadPool::OnDemandThreadPool (const juce::String& name, int threads)
    : threadName (name), maxThreads (std::max (1, threads))
{
    running.reserve ((size_t) maxThreads);
}

OnDemandThreadPool::~OnDemandThreadPool()
{
    removeAllJobs (true, -1);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    workQueued.notify_all();

    // Joined, not merely waited for: once the destructor returns no code of the pool
    // runs any more, even in a module that is unloaded next.
    for (auto& worker : workers)
        worker.join();
}

//==============================================================================
void OnDemandThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    jassert (job != nullptr);

    if (job == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    jassert (! stopping); // no jobs while the pool is being destroyed

    queued.push_back ({ job, deleteJobWhenFinished, ++lastSerial, false });
    startWorkerIfNeeded();
    workQueued.notify_one();
}

void OnDemandThreadPool::startWorkerIfNeeded()
{
    // A woken worker counts as idle until it has the lock again, so two jobs queued in
    // quick succession are not both left to the same worker.
    if (idleWorkers >= (int) queued.size() || (int) workers.size() >= maxThreads)
        return;

    // The new thread waits for the lock this caller holds, then takes the job.
    try
    {
        workers.emplace_back ([this]
        {
            juce::Thread::setCurrentThreadName (threadName);
            runWorker();
        });
    }
    catch (const std::system_error&)
    {
        // No thread now: the job waits for the next free or started thread.
    }
}

//==============================================================================
void OnDemandThreadPool::runWorker()
{
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        if (! queued.empty())
        {
            runOneJob (lock);
            continue;
        }

        if (stopping)
            return;

        ++idleWorkers;
        workQueued.wait (lock, [this] { return stopping || ! queued.empty(); });
        --idleWorkers;
    }
}

void OnDemandThreadPool::runOneJob (std::unique_lock<std::mutex>& lock)
{
    const auto taken = queued.front();
    queued.pop_front();
    running.push_back (taken);

    lock.unlock();
    const auto status = runSafely (*taken.job);
    lock.lock();

    // Read under the lock that removeAllJobs signals under: a job told to exit by now
    // is never queued again behind the caller's back.
    const auto again = status == juce::ThreadPoolJob::jobNeedsRunningAgain && ! taken.job->shouldExit() && ! stopping;

    const auto find = [this, &taken]
    {
        return std::find_if (running.begin(), running.end(), [&] (const Entry& e) { return e.serial == taken.serial; });
    };

    // Marked first, so that no removeAllJobs signals a job that is being deleted.
    find()->ending = true;

    if (! again && taken.deleteWhenFinished)
    {
        lock.unlock();
        delete taken.job;
        lock.lock();
    }

    running.erase (find());

    if (again)
        queued.push_back (taken);

    lock.unlock();
    jobEnded.notify_all();
    lock.lock();
}

//==============================================================================
bool OnDemandThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMs)
{
    std::deque<Entry> dropped;
    std::vector<juce::uint64> waitFor;
    std::unique_lock<std::mutex> lock (mutex);

    dropped.swap (queued);

    for (auto& entry : running)
    {
        waitFor.push_back (entry.serial);

        if (interruptRunningJobs && ! entry.ending)
            entry.job->signalJobShouldExit();
    }

    lock.unlock();

    for (const auto& entry : dropped)
        if (entry.deleteWhenFinished)
            delete entry.job;

    lock.lock();

    const auto ended = [&]
    {
        return std::none_of (running.begin(), running.end(), [&] (const Entry& e)
        {
            return std::find (waitFor.begin(), waitFor.end(), e.serial) != waitFor.end();
        });
    };

    if (timeOutMs < 0)
    {
        jobEnded.wait (lock, ended);
        return true;
    }

    return jobEnded.wait_for (lock, std::chrono::milliseconds (timeOutMs), ended);
}

int OnDemandThreadPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) (queued.size() + running.size());
}

int OnDemandThreadPool::getNumStartedThreads() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) workers.size();
}
