#pragma once

#include "processor/LifetimeToken.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

/** Tells the user, once per run, when the program has no audio output to play
    through: on a machine without a usable output device the page would otherwise show
    playback while nothing can be heard.

    It looks when the program has started and whenever the device manager changes;
    the first time there is no open device with an active output channel it shows one
    message that says so and offers the audio settings.

    Threading: message thread only.
*/
class NoOutputNotice : private juce::ChangeListener
{
public:
    /** Opens the audio settings when the user asks to from the message. */
    using OpenSettings = std::function<void()>;

    /** Shows the message; the default is an alert window. Tests replace it. */
    using ShowMessage = std::function<void (const juce::String& title, const juce::String& message,
                                            std::function<void (bool openSettings)> answered)>;

    static juce::String title();
    static juce::String message();

    /** Looks at the device manager once the message loop runs (not from inside this
        call), and again after each of its changes. Both must outlive the notice. */
    NoOutputNotice (juce::AudioDeviceManager& deviceManager, OpenSettings openSettings,
                    ShowMessage showMessage = showAlertWindow);
    ~NoOutputNotice() override;

    /** Whether the device manager has an open device with an active output channel. */
    static bool hasUsableOutput (juce::AudioDeviceManager& deviceManager);

    bool hasBeenShown() const noexcept { return shown; }

    /** The default message: a warning box with "Audio Settings..." and "Not Now". */
    static void showAlertWindow (const juce::String& title, const juce::String& message,
                                 std::function<void (bool openSettings)> answered);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void check();

    juce::AudioDeviceManager& deviceManager;
    OpenSettings openSettings;
    ShowMessage showMessage;
    bool shown = false;
    LifetimeToken lifetime; // guards the posted first look and the message's answer

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoOutputNotice)
};
