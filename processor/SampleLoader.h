#pragma once

#include "downloads/StopSignal.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>

/** Runs a processor's sample loads on one thread of its own, the latest first.

    A newer load replaces one that has not started yet and stops the one that runs
    at once: its stop signal interrupts the transfer, and decoding and resampling
    check it between their steps. So clicking quickly through a catalogue costs one
    load, not one per click, and no sample is decoded that nobody waits for.

    The thread starts with the first load and ends in shutdown() or the destructor,
    which stop the running load and wait until it has returned: no load outlives
    the owner, and nothing is left running in an unloaded plug-in.

    Threading: submit, cancel, shutdown and the queries may be called from any thread
    except the audio thread and the loader thread itself; loads run on the loader
    thread, one at a time.
*/
class SampleLoader : private juce::Thread
{
public:
    /** One load. It should return soon after stop fires; an exception ends it silently. */
    using Load = std::function<void (StopSignal& stop)>;

    SampleLoader();
    ~SampleLoader() override;

    /** Runs load after the running one, which is told to stop; a load that has not
        started yet is dropped. Does nothing after shutdown, or when no thread can
        be started. */
    void submit (Load load);

    /** Drops a load that has not started and tells the running one to stop. */
    void cancel();

    /** Drops a load that has not started, stops the running one and waits until the
        thread has ended. Later submits do nothing. */
    void shutdown();

    /** Loads submitted that have not returned or been dropped yet (0 to 2). */
    int getNumUnfinished() const;

    /** The loader thread's name, as the system shows it. */
    static constexpr const char* threadName = "Sample Loader";

private:
    void run() override;
    void stopRunningLoadWhileLocked();

    mutable std::mutex mutex;
    std::condition_variable wake;
    Load waiting;
    bool running = false;
    bool quitting = false;
    StopSignal stop; // the running load's; reset before each load starts

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleLoader)
};
