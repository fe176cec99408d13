#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace juce
{
class StandalonePluginHolder;
}

/** The content of the program's audio settings dialog: the framework's device
    selector over the holder's device manager (output device, channels as stereo pairs,
    sample rate, block size, MIDI inputs, and the MIDI output when the processor makes
    MIDI), in the program's dark colours, and the framework's "Mute audio input" row
    for processors that could feed their input back (never this product's, which has
    no input).

    Changes act on the device manager at once; the holder stores them when it goes.

    Threading: message thread only; the device manager restarts the device under its
    own lock.
*/
class AudioSettingsDialog : public juce::Component
{
public:
    static constexpr juce::uint32 dialogColour = 0xff1f1f1f;
    static constexpr juce::uint32 contentColour = 0xff171717;

    /** Opens a new dialog (title "<product> Audio Settings", not resizable, closed by
        its close button or the Escape key) and returns at once; the dialog runs
        modally and is deleted with its content when closed. Returns the dialog. */
    static juce::DialogWindow* show (juce::StandalonePluginHolder& holder);

    /** The dialog's title. */
    static juce::String title();

    AudioSettingsDialog (juce::StandalonePluginHolder& holder, int maximumInputs, int maximumOutputs);
    ~AudioSettingsDialog() override;

    /** Width unchanged; the height that shows the selector exactly, and the feedback
        row when there is one. */
    void setToRecommendedSize();

    juce::AudioDeviceSelectorComponent& getDeviceSelector() noexcept { return deviceSelector; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    class Look;

    bool showsFeedbackRow() const;

    juce::StandalonePluginHolder& holder;
    std::unique_ptr<Look> look;
    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::Label muteLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteButton { "Mute audio input" };
    bool isLayingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsDialog)
};
