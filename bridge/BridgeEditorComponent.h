#pragma once

#include "bridge/StereoMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PluvexAudioProcessor;

/** The Bridge editor's content, laid out at 300 x 222: the logo, one line of
    connection status, the "Open App" button that starts the desktop program (or, once
    connected, a "Connected" label with a tick), and the level meter while the program
    plays into the Bridge or the tutorial picture otherwise. It polls the processor's
    two link flags every 500 ms.

    Threading: message thread. The flags and levels it reads are atomics.
*/
class BridgeEditorComponent : public juce::Component,
                              public juce::Button::Listener,
                              private juce::Timer
{
public:
    explicit BridgeEditorComponent (PluvexAudioProcessor& processor);
    ~BridgeEditorComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** The status line and button for a connection, or for none. */
    void setConnected (bool connected);

    /** One poll of the link's flags (the 500 ms timer's tick). */
    void updateConnectionStatus();

    /** Where the desktop program is expected, and the "Open App" action (it shows an
        alert when the program is not found or does not start). */
    juce::File findDesktopAppExecutable() const;
    void openDesktopApp();

    /** Shows an alert: icon, title, message. Tests replace it. */
    using AlertSink = std::function<void (juce::MessageBoxIconType, const juce::String&, const juce::String&)>;
    void setAlertSink (AlertSink sink) { showAlert = std::move (sink); }

    /** The button's look: a pill in the button's colour, darker when pressed, brighter
        when hovered. */
    class RoundedButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background,
                                   bool highlighted, bool down) override;

        static juce::Colour colourFor (juce::Colour background, bool highlighted, bool down);
    };

    /** The children, for tests. */
    juce::Label& getStatusLabel() noexcept { return *statusLabel; }
    juce::TextButton& getOpenAppButton() noexcept { return *openAppButton; }
    juce::Label& getConnectedLabel() noexcept { return *connectedLabel; }
    StereoMeter& getMeter() noexcept { return *meter; }
    juce::ImageComponent& getLogo() noexcept { return *logoImage; }
    juce::ImageComponent& getTutorial() noexcept { return tutorialImage; }

    /** Whether the tick is drawn now. */
    bool showsTick() const;

private:
    void timerCallback() override { updateConnectionStatus(); }

    PluvexAudioProcessor& processor;
    std::unique_ptr<juce::ImageComponent> logoImage;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::TextButton> openAppButton;
    std::unique_ptr<juce::Label> connectedLabel;
    std::unique_ptr<StereoMeter> meter;
    juce::Image logo;
    bool lastConnected = false;
    RoundedButtonLookAndFeel buttonLook;
    juce::ImageComponent tutorialImage;
    bool lastServerActive = false;
    AlertSink showAlert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeEditorComponent)
};
