#pragma once

#include "platform/WakeSignal.h"
#include "processor/DesktopAppLink.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

class PluvexAudioProcessor;

/** Reports the Bridge's own preview playback to the desktop program while connected:
    a change of play state at once, and otherwise at most one report per interval
    while the position or the tempo moves. A stopped preview at a steady tempo sends
    nothing.

    Between passes it sleeps on its own wake-up event: a full interval when idle, the
    rest of the interval after a report, twice the interval while not connected. The
    owner wakes it on every change of "is_playing"; the exit request wakes it too. The
    wake is a lock-free signal, since "is_playing" also changes on the audio thread.

    Threading: constructed, started and destroyed by its owner on the message thread;
    run() is its own thread, which alone touches the last-report members. It reads the
    processor through its locked accessors and sends through the processor.
*/
class PlayheadSyncThread : public juce::Thread
{
public:
    using Report = DesktopAppLink::PlayheadReport;

    /** intervalMs is kept within 10..1000. The owner starts the thread. */
    PlayheadSyncThread (PluvexAudioProcessor& processor, int intervalMs);

    /** Asks the thread to exit, wakes it and waits until it has ended. */
    ~PlayheadSyncThread() override;

    int getIntervalMs() const noexcept { return intervalMs.load(); }

    /** Ends the current wait at once. Any thread, the audio thread included: it never waits. */
    void wake() noexcept { wakeUp.signal(); }

    /** The last report sent, as the thread remembers it. */
    struct LastReport
    {
        double position = -1.0, bpm = -1.0;
        bool playing = false;
        std::optional<juce::int64> sentAtMs; // none before the first report
    };

    /** Whether a pass that reads `now` at nowMs sends it: a change of play state (or
        no report yet) always, a movement of more than 1 ms or 0.1 BPM once the interval
        has passed. */
    static bool shouldSend (const Report& now, const LastReport& last, juce::int64 nowMs, int intervalMs) noexcept;

    /** How long the pass waits after it: the rest of the interval since the last
        report, or a full interval when that has passed or the pass has just sent. */
    static int waitAfterPass (const LastReport& last, juce::int64 nowMs, int intervalMs, bool sent) noexcept;

    void run() override;

private:
    void pass();

    PluvexAudioProcessor& processor;
    std::atomic<int> intervalMs;
    LastReport last;
    WakeSignal wakeUp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayheadSyncThread)
};
