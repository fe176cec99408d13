#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** One long-lived thread that plays the host's audio thread in tests: run() hands it
    a function and waits until it has run there. Keeping the same thread matters,
    since code under test recognises the audio thread by its id. */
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
        pending = std::move (task);
        wake.notify_all();
        done.wait (lock, [this] { return pending == nullptr; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this] { return quit || pending != nullptr; });

            if (pending != nullptr)
            {
                pending();
                pending = nullptr;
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
    bool quit = false;
    std::thread worker;
};
