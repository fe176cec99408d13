// The processor's operations that exist only in the Bridge build: its link to the
// desktop program and the gates that link puts on its output.

#include "processor/PluvexAudioProcessor.h"

bool PluvexAudioProcessor::connectToHost (const juce::String& host)
{
    return desktopAppLink != nullptr && desktopAppLink->connectToHost (host);
}

void PluvexAudioProcessor::disconnectFromDesktopApp()
{
    if (desktopAppLink != nullptr)
        desktopAppLink->disconnect();
}

void PluvexAudioProcessor::onDesktopAppConnected()
{
    JUCE_ASSERT_MESSAGE_THREAD

    desktopAppConnected = true;
    serverActive = true;

    // The program learns where the Bridge stands at once, before the thread's first pass.
    sendPlayheadSync (readPlayheadReport());
    startPlayheadSync();
}

void PluvexAudioProcessor::onDesktopAppDisconnected()
{
    JUCE_ASSERT_MESSAGE_THREAD

    desktopAppConnected = false;

    // Takes the player lock itself.
    pausePlayback();

    // The next request for the same sample loads it again instead of restarting it.
    currentSampleURL = juce::URL();

    serverActive = false;
    stopPlayheadSync();
}

void PluvexAudioProcessor::setServerPaused (bool paused)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Both stop what plays; they differ in whether anything may sound afterwards.
    serverActive = ! paused;
    stopPlayback();

    // Blocks are skipped while paused, so the stop's fade and what the engine holds
    // would otherwise be heard after the resume: the stop is completed here.
    const juce::SpinLock::ScopedLockType lock (playerLock);

    if (currentPlayer != nullptr)
    {
        auto cursor = currentPlayer->getCursor();
        cursor.gain.setCurrentAndTargetValue (0.0f);
        currentPlayer->setCursor (cursor);
        engineResetDue = true;
    }
}

void PluvexAudioProcessor::startPlayheadSync()
{
    if (desktopAppLink != nullptr)
        desktopAppLink->startPlayheadSync();
}

void PluvexAudioProcessor::stopPlayheadSync()
{
    if (desktopAppLink != nullptr)
        desktopAppLink->stopPlayheadSync();
}

bool PluvexAudioProcessor::sendPlayheadSync (const DesktopAppLink::PlayheadReport& report)
{
    return desktopAppLink != nullptr && desktopAppLink->sendPlayheadSync (report);
}

DesktopAppLink::PlayheadReport PluvexAudioProcessor::readPlayheadReport()
{
    DesktopAppLink::PlayheadReport report;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);

        if (currentPlayer != nullptr)
        {
            report.position = currentPlayer->getPositionSeconds();
            report.playing = currentPlayer->isPlaying();
        }
    }

    report.bpm = (double) parameterManager.getValue ("bpm");
    return report;
}

void PluvexAudioProcessor::parameterChanged (const juce::String& id, float)
{
    // May run on the audio thread: the wake never waits.
    if (id == "is_playing" && desktopAppLink != nullptr)
        desktopAppLink->wakePlayheadSync();
}
