/*
 * Tells the user once that no audio device can play sound, and offers the way to the audio
 * settings. The check runs from a message queued by the constructor and again on every change the
 * device manager broadcasts, until a notice has gone out. The notice goes through the showMessage
 * callback, whose answer decides whether openSettings runs.
 */
#include "standalone/NoOutputNotice.h"

#include <juce_gui_basics/juce_gui_basics.h>

juce::String NoOutputNotice::title()
{
    return TRANS ("No audio output");
}

juce::String NoOutputNotice::message()
{
    return TRANS (juce::String (JucePlugin_Name)
                  + " found no audio output device it can play through, so nothing you play will be heard.\n\n"
                    "Choose an output device in the audio settings.");
}

NoOutputNotice::NoOutputNotice (juce::AudioDeviceManager& manager, OpenSettings open, ShowMessage show)
    : deviceManager (manager), openSettings (std::move (open)), showMessage (std::move (show))
{
    JUCE_ASSERT_MESSAGE_THREAD
    deviceManager.addChangeListener (this);

    // After start-up has finished: a device opened meanwhile needs no message.
    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle()]
    {
        if (const auto scope = alive.enter())
            check();
    });
}

NoOutputNotice::~NoOutputNotice()
{
    // Revoked before anything else goes, so that a queued first check or a late answer finds its
    // handle dead and leaves the members alone.
    lifetime.revoke();
    deviceManager.removeChangeListener (this);
}

bool NoOutputNotice::hasUsableOutput (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    // An open device is not enough: one opened for input only has an empty output channel set and
    // counts as no output.
    return device != nullptr && device->isOpen() && ! device->getActiveOutputChannels().isZero();
}

void NoOutputNotice::changeListenerCallback (juce::ChangeBroadcaster*)
{
    check();
}

void NoOutputNotice::check()
{
    if (shown || hasUsableOutput (deviceManager))
        return;

    // Set before the message goes out, so a device change that arrives while it is still open
    // cannot bring up a second one.
    shown = true;
    showMessage (title(), message(), [this, alive = lifetime.getHandle()] (bool open)
    {
        if (const auto scope = alive.enter(); scope && open && openSettings != nullptr)
            openSettings();
    });
}

void NoOutputNotice::showAlertWindow (const juce::String& title, const juce::String& message,
                                      std::function<void (bool openSettings)> answered)
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (TRANS ("Audio Settings..."))
                             .withButton (TRANS ("Not Now"));

    juce::AlertWindow::showAsync (options, [answered = std::move (answered)] (int result)
    {
        // Only result 1, the first button, asks for the settings; "Not Now" gives 0 and is passed
        // on as false.
        if (answered != nullptr)
            answered (result == 1);
    });
}
