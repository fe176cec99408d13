#pragma once

#include "downloads/StopSignal.h"
#include "framework/CustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

/** A background job shown in a modal progress window with a Cancel button.

    The window (in the dark CustomLookAndFeel) has the title, a progress bar, the
    job's status line in a label of its own (the look draws no message text) and any
    components the job adds below it. Cancel asks the job to stop and leaves the
    window up until it has: the job is never killed, and the message thread never
    waits for it. Transfers attached to getStopSignal() end the moment a stop is
    asked for. Without a display nothing can be shown: the job then runs without a
    window, and only its owner can stop it.

    The owner stops a job with stopAndWait(), which waits without a time-out: every
    job checks threadShouldExit() often and its transfers are woken, so the wait ends
    because the job did, and no job outlives its owner. Subclasses call it first in
    their own destructor, before their members go.

    Threading: construct, launch, stopAndWait and destroy on the message thread;
    setProgress and setStatusMessage from any thread (the job's, usually).
*/
class ProgressWindowThread : public juce::Thread,
                             private juce::Timer
{
public:
    ProgressWindowThread (const juce::String& name, const juce::String& windowTitle);
    ~ProgressWindowThread() override;

    /** Starts the job and shows the window modally (when there is a display). */
    void launch();

    /** Asks the job to stop (as Cancel does) and waits until it has ended. */
    void stopAndWait();

    /** True once stopAndWait has been called: the owner is going, so even work that
        Cancel lets finish (an archive being unpacked) must stop. Any thread. */
    bool isStoppingForGood() const noexcept { return stoppingForGood.load(); }

    /** True from launch() until the job's work is done. The thread itself may take a
        moment longer to end; a finished job can be replaced at once, and its end is
        announced (jobEnded) only after this turned false. Any thread. */
    bool isJobRunning() const noexcept { return isThreadRunning() && ! jobFinished.load(); }

    /** True when the user pressed Cancel while the job ran. */
    bool wasCancelledByUser() const noexcept { return cancelledByUser.load(); }

    /** 0 to 1; outside that range the bar moves without a figure. Any thread. */
    void setProgress (double newProgress) noexcept { progress = newProgress; }
    double getProgress() const noexcept { return progress.load(); }

    /** The status line. Any thread. */
    void setStatusMessage (const juce::String& message);
    juce::String getStatusMessage() const;

    /** The window, or nullptr without a display. */
    juce::AlertWindow* getAlertWindow() const noexcept { return alertWindow.get(); }

    /** The job's stop signal: a stop requested through the thread (Cancel, the owner)
        fires it. Any thread. */
    StopSignal& getStopSignal() noexcept { return stop; }

protected:
    /** The job. An exception it lets out ends it like a failure. Job thread. */
    virtual void runJob() = 0;

    /** Called on the job thread after the job, however it ended. */
    virtual void jobEnded() {}

    /** Adds a label below the status line, before launch(); it lives as long as the
        window. Nothing without a display. */
    juce::Label* addLabel();

    CustomLookAndFeel& getWindowLookAndFeel() noexcept { return lookAndFeel; }

    /** Called with every refresh of the window (every 100 ms while the job runs), to
        bring the subclass's components up to date. Message thread. */
    virtual void refreshWindow() {}

    /** Waits up to milliseconds; returns early, false, when the job is asked to stop.
        Job thread. */
    bool waitUnlessStopped (int milliseconds);

private:
    void run() override;
    void timerCallback() override;
    void requestStop();

    // Declared before the window, so they outlive it.
    CustomLookAndFeel lookAndFeel;
    juce::Label statusLabel;
    juce::OwnedArray<juce::Label> addedLabels;
    std::unique_ptr<juce::AlertWindow> alertWindow;

    std::atomic<double> progress { 0.0 };
    double shownProgress = 0.0; // what the bar reads; message thread

    mutable juce::CriticalSection messageLock;
    juce::String statusMessage;

    std::atomic<bool> stoppingForGood { false };
    std::atomic<bool> jobFinished { false };
    std::atomic<bool> cancelledByUser { false };
    StopSignal stop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressWindowThread)
};
