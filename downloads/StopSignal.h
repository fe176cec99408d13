#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

/** A stop request that also interrupts the network reads it guards.

    A blocking read of a stalled connection only returns when the transfer times
    out, so checking a flag between reads is not enough to stop promptly: streams
    attached here are cancelled the moment a stop is requested. It also listens to
    a juce::Thread or juce::ThreadPoolJob exit signal when registered as its listener.

    Threading: every method may be called from any thread.
*/
class StopSignal : public juce::Thread::Listener
{
public:
    StopSignal() = default;
    ~StopSignal() override;

    /** Sets the flag and cancels every attached stream. */
    void requestStop();

    bool isStopRequested() const noexcept { return stopped.load(); }

    /** Clears the flag for the next transfer. */
    void reset() noexcept { stopped = false; }

    /** Keeps stream attached while the object lives; it is cancelled at once when a
        stop was already requested. */
    class Attachment
    {
    public:
        Attachment (StopSignal& signal, juce::WebInputStream& stream);
        ~Attachment();

    private:
        StopSignal& signal;
        juce::WebInputStream& stream;

        JUCE_DECLARE_NON_COPYABLE (Attachment)
    };

private:
    void exitSignalSent() override { requestStop(); }

    std::atomic<bool> stopped { false };
    std::mutex mutex;
    std::vector<juce::WebInputStream*> streams;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StopSignal)
};
