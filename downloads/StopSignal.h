#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

/** A stop request that also interrupts the network transfers it guards.

    A transfer blocked waiting on a stalled connection would only notice a flag when
    its wait ends, so checking a flag between reads is not enough to stop promptly:
    transfers attached here are woken the moment a stop is requested. It also listens
    to a juce::Thread or juce::ThreadPoolJob exit signal when registered as its listener.
    One signal may guard any number of transfers at once.

    Threading: every method may be called from any thread.
*/
class StopSignal : public juce::Thread::Listener
{
public:
    StopSignal() = default;
    ~StopSignal() override;

    /** Sets the flag and wakes every attached transfer. */
    void requestStop();

    bool isStopRequested() const noexcept { return stopped.load(); }

    /** Clears the flag for the next transfer. */
    void reset() noexcept { stopped = false; }

    /** While it lives, wake is called when a stop is requested (and once at once when
        one already was). wake runs under the signal's lock, so it must be short and
        must not touch the signal; once the destructor has returned it is never called
        again, so wake may use what the attached transfer owns. */
    class Attachment
    {
    public:
        Attachment (StopSignal& signal, std::function<void()> wake);
        ~Attachment();

    private:
        friend class StopSignal;

        StopSignal& signal;
        const std::function<void()> wake;

        JUCE_DECLARE_NON_COPYABLE (Attachment)
    };

private:
    void exitSignalSent() override { requestStop(); }

    std::atomic<bool> stopped { false };
    std::mutex mutex;
    std::vector<Attachment*> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StopSignal)
};
