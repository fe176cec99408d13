#include "processor/SampleLoader.h"

SampleLoader::SampleLoader() : juce::Thread (threadName) {}

SampleLoader::~SampleLoader()
{
    shutdown();
}

void SampleLoader::submit (Load load)
{
    Load dropped;
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (quitting)
            return;

        dropped = std::exchange (waiting, std::move (load));
        stopRunningLoadWhileLocked();

        // Started with the first load, so a processor that never loads has no thread.
        if (! isThreadRunning() && ! startThread())
            dropped = std::exchange (waiting, nullptr);
    }

    wake.notify_one();
}

void SampleLoader::cancel()
{
    Load dropped;
    const std::lock_guard<std::mutex> lock (mutex);
    dropped = std::exchange (waiting, nullptr);
    stopRunningLoadWhileLocked();
}

void SampleLoader::shutdown()
{
    Load dropped;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quitting = true;
        dropped = std::exchange (waiting, nullptr);
        stopRunningLoadWhileLocked();
    }

    wake.notify_one();

    // Without a time-out: the stop makes the load return, and a thread killed or left
    // running here would run on inside a module that is about to be unloaded.
    waitForThreadToExit (-1);
}

int SampleLoader::getNumUnfinished() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (waiting != nullptr ? 1 : 0) + (running ? 1 : 0);
}

void SampleLoader::stopRunningLoadWhileLocked()
{
    if (running)
        stop.requestStop();
}

void SampleLoader::run()
{
    for (;;)
    {
        Load load;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return quitting || waiting != nullptr; });

            if (quitting)
                return;

            load = std::exchange (waiting, nullptr);
            stop.reset();
            running = true;
        }

        try
        {
            load (stop);
        }
        catch (...)
        {
            // A failed load is silent; the current sample keeps playing.
        }

        // What the load holds goes before it counts as finished.
        load = nullptr;

        const std::lock_guard<std::mutex> lock (mutex);
        running = false;
    }
}
