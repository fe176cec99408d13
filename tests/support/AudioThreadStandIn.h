#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** One long-lived thread that plays the host's audio thread in tests: run() hands it
    a function and waits until it has run there. Keeping the same thread matters,
    since code under test recognises the audio thread by its id.

    The function runs without the stand-in's lock held, so what it measures about its
    own thread (allocations, context switches) is its own, and a caller may keep its
    message loop going meanwhile (the second form of run()). */
class AudioThreadStandIn
{
public:
    AudioThreadStandIn() : worker ([this] { loop(); }) {}

    ~AudioThreadStandIn()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        worker.join();
    }

    void run (std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock (mutex);
        hand (std::move (task));
        done.wait (lock, [this] { return finished; });
    }

    /** Runs task there while calling whileWaiting here, again and again, until the
        task has run (whileWaiting should return within a few milliseconds: a pass of
        the message loop, say). */
    void run (std::function<void()> task, const std::function<void()>& whileWaiting)
    {
        std::unique_lock<std::mutex> lock (mutex);
        hand (std::move (task));

        while (! finished)
        {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }

private:
    void hand (std::function<void()> task)
    {
        pending = std::move (task);
        finished = false;
        wake.notify_all();
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this] { return quit || pending != nullptr; });

            if (pending != nullptr)
            {
                auto task = std::move (pending);
                pending = nullptr;
                lock.unlock();
                task();
                task = nullptr;
                lock.lock();
                finished = true;
                done.notify_all();
            }
            else if (quit)
            {
                return;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> pending;
    bool finished = true;
    bool quit = false;
    std::thread worker;
};
