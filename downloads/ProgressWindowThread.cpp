#include "downloads/ProgressWindowThread.h"

#include "framework/DisplayPresence.h"

namespace
{
constexpr int pollIntervalMs = 100;
constexpr int windowWidth = 400;
} // namespace

ProgressWindowThread::ProgressWindowThread (const juce::String& name, const juce::String& windowTitle)
    : juce::Thread (name)
{
    JUCE_ASSERT_MESSAGE_THREAD
    addListener (&stop);

    // Without a display JUCE's windows cannot even be built.
    if (! pluvex::hasDisplay())
        return;

    alertWindow.reset (lookAndFeel.createAlertWindow (windowTitle, {}, "Cancel", {}, {},
                                                      juce::MessageBoxIconType::NoIcon, 1, nullptr));
    alertWindow->setLookAndFeel (&lookAndFeel);
    alertWindow->setEscapeKeyCancels (false);
    alertWindow->addProgressBarComponent (shownProgress);

    statusLabel.setInterceptsMouseClicks (false, false);
    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setFont (lookAndFeel.getAlertWindowMessageFont());
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFB7B7B7));
    statusLabel.setText (" ", juce::dontSendNotification);
    statusLabel.setSize (juce::jmax (200, alertWindow->getWidth() * 8 / 10), 24);
    alertWindow->addCustomComponent (&statusLabel);
}

ProgressWindowThread::~ProgressWindowThread()
{
    // A subclass has stopped its job already (its members are gone by now); this
    // covers one that never started.
    jassert (! isThreadRunning());
    stopAndWait();
    stopTimer();

    if (alertWindow != nullptr)
    {
        alertWindow->exitModalState (0);
        alertWindow.reset();
    }

    removeListener (&stop);
}

juce::Label* ProgressWindowThread::addLabel()
{
    if (alertWindow == nullptr)
        return nullptr;

    auto* label = addedLabels.add (new juce::Label());
    alertWindow->addCustomComponent (label);
    return label;
}

void ProgressWindowThread::launch()
{
    JUCE_ASSERT_MESSAGE_THREAD
    startThread (juce::Thread::Priority::normal);

    if (alertWindow == nullptr)
        return;

    statusLabel.setText (getStatusMessage(), juce::dontSendNotification);
    alertWindow->setSize (juce::jmax (alertWindow->getWidth(), windowWidth), alertWindow->getHeight());
    alertWindow->enterModalState (true, nullptr, false);
    startTimer (pollIntervalMs);
}

void ProgressWindowThread::run()
{
    // Nothing may leave the thread.
    try
    {
        runJob();
    }
    catch (...)
    {
    }

    jobFinished = true;

    try
    {
        jobEnded();
    }
    catch (...)
    {
    }
}

void ProgressWindowThread::stopAndWait()
{
    stoppingForGood = true;
    requestStop();
    waitForThreadToExit (-1);
}

void ProgressWindowThread::requestStop()
{
    signalThreadShouldExit();
    notify();
}

bool ProgressWindowThread::waitUnlessStopped (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! threadShouldExit())
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= end)
            return true;

        wait ((int) (end - now));
    }

    return false;
}

void ProgressWindowThread::setStatusMessage (const juce::String& message)
{
    const juce::ScopedLock sl (messageLock);
    statusMessage = message;
}

juce::String ProgressWindowThread::getStatusMessage() const
{
    const juce::ScopedLock sl (messageLock);
    return statusMessage;
}

void ProgressWindowThread::timerCallback()
{
    const auto running = isThreadRunning();

    if (! running)
    {
        stopTimer();

        if (alertWindow->isCurrentlyModal (false))
            alertWindow->exitModalState (1);

        alertWindow->setVisible (false);
        return;
    }

    // Cancel dismissed the window's modal state: the job is asked to stop, and the
    // window comes back until it has.
    if (! alertWindow->isCurrentlyModal (false) && ! threadShouldExit())
    {
        cancelledByUser = true;
        requestStop();
        alertWindow->setVisible (true);
    }

    shownProgress = progress.load();
    statusLabel.setText (getStatusMessage(), juce::dontSendNotification);
    refreshWindow();
    alertWindow->repaint();
}
