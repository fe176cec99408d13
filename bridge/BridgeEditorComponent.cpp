/*
 * Builds the editor's children once, then keeps them in step with the processor by polling. A
 * change in either flag switches texts and visibility, and the layout then follows from what is
 * visible, so updateConnectionStatus ends with resized. The tick beside the "Connected" label is
 * no child but is drawn by paint, which therefore has to agree with the label and the button. The
 * button leads through the launcher to a connection attempt or an alert.
 */
#include "bridge/BridgeEditorComponent.h"

#include "bridge/DesktopAppLauncher.h"
#include "framework/SharedTypeface.h"
#include "processor/PluvexAudioProcessor.h"

#include "VornBridgeAssets.h"
#include "VornWebAssets.h"

namespace
{
const juce::String notConnectedText { "Not connected. Open the desktop app to enable Bridge." };
const juce::String activeText { "Sounds you preview in the desktop app will now play in sync." };
const juce::String pausedText { "Please open the desktop app to reconnect." };

constexpr int pollMs = 500;

// The image cache keeps decoded images for a while, so an editor opened again soon can reuse them.
// Data that cannot be decoded gives an invalid image, which the constructor tests for the logo.
juce::Image embeddedImage (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

//==============================================================================
BridgeEditorComponent::BridgeEditorComponent (PluvexAudioProcessor& p)
    : processor (p)
{
    tutorialImage.setImage (embeddedImage (VornBridgeAssets::tutorial_png, VornBridgeAssets::tutorial_pngSize),
                            juce::RectanglePlacement::centred);
    addAndMakeVisible (tutorialImage);

    logo = embeddedImage (VornBridgeAssets::logo_png, VornBridgeAssets::logo_pngSize);
    logoImage = std::make_unique<juce::ImageComponent>();

    if (logo.isValid())
        logoImage->setImage (logo, juce::RectanglePlacement::centred);

    addAndMakeVisible (*logoImage);

    statusLabel = std::make_unique<juce::Label> ("status", notConnectedText);
    const auto typeface = pluvex::SharedTypeface::get (VornWebAssets::InterRegular_otf, (size_t) VornWebAssets::InterRegular_otfSize);
    // If the embedded typeface cannot be loaded, the default font takes its place at the same
    // height and spacing.
    auto statusFont = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    statusLabel->setFont (statusFont.withHeight (14.0f).withExtraKerningFactor (0.06f));
    statusLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    statusLabel->setJustificationType (juce::Justification::centred);
    // A scale of 1 forbids squeezing the letters to make a long line fit.
    statusLabel->setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (*statusLabel);

    openAppButton = std::make_unique<juce::TextButton> ("Open App");
    openAppButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF8465FF));
    openAppButton->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    openAppButton->addListener (this);
    openAppButton->setLookAndFeel (&buttonLook);
    addAndMakeVisible (*openAppButton);

    connectedLabel = std::make_unique<juce::Label> ("connected", "Connected");
    connectedLabel->setFont (juce::Font (13.0f, juce::Font::plain));
    connectedLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    connectedLabel->setJustificationType (juce::Justification::centredLeft);
    // addChildComponent leaves a child hidden, unlike addAndMakeVisible. The label waits for
    // setConnected and the meter for an active server.
    addChildComponent (*connectedLabel);

    meter = std::make_unique<StereoMeter> (processor);
    addChildComponent (*meter);

    showAlert = [] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (icon, title, message, "OK");
    };

    // Comes after all children are made, because setConnected uses three of them. It does not
    // touch lastConnected, so if the program is already connected the first poll applies the same
    // state again, without effect.
    setConnected (processor.isConnectedToDesktopApp());
    startTimer (pollMs);
}

BridgeEditorComponent::~BridgeEditorComponent()
{
    // Stopped first, so that no poll can reach children that are being taken down.
    stopTimer();

    // The look goes with this object: the button must not point at it by then.
    openAppButton->removeListener (this);
    openAppButton->setLookAndFeel (nullptr);
}

//==============================================================================
void BridgeEditorComponent::setConnected (bool connected)
{
    statusLabel->setText (connected ? activeText : notConnectedText, juce::dontSendNotification);
    openAppButton->setVisible (! connected);
    connectedLabel->setVisible (connected);
    // The tick belongs to this component's own painting, so changing the children's visibility is
    // not enough to redraw it.
    repaint();
}

void BridgeEditorComponent::updateConnectionStatus()
{
    const auto active = processor.isServerActive();
    const auto connected = processor.isConnectedToDesktopApp();

    if (connected != lastConnected)
    {
        lastConnected = connected;
        setConnected (connected);
    }

    // Runs after the connection check, so its text wins when both flags change in one poll: if
    // both drop together, the label ends with pausedText and not notConnectedText.
    if (active != lastServerActive)
    {
        lastServerActive = active;
        tutorialImage.setVisible (! active);
        meter->setVisible (active);
        statusLabel->setText (active ? activeText : pausedText, juce::dontSendNotification);
    }

    // Needed after a change of visibility, which does not itself trigger a layout.
    resized();
}

//==============================================================================
void BridgeEditorComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // At 300 x 222 this leaves 260 x 182 at (20, 20), and the logo lands at x = 20 + (260 - 65) /
    // 2 = 117.
    auto area = getLocalBounds().reduced (20);

    const auto top = area.removeFromTop (20);
    logoImage->setBounds (area.getX() + (area.getWidth() - 65) / 2, top.getY(), 65, 20);

    area.removeFromBottom (30);

    if (tutorialImage.isVisible())
    {
        // 109 is the status line's 40 plus the picture's 69. At 300 x 222 the area is 132 high by
        // now, so the spacing is (132 - 109) / 3 - 3 = 4 in whole numbers. The line then starts at
        // y = 44 and the picture at y = 87, ending at 156, above the footer line at 172.
        const auto spacing = (area.getHeight() - 109) / 3 - 3;
        area.removeFromTop (spacing);
        statusLabel->setBounds (area.getX() + (area.getWidth() - 269) / 2, area.getY(), 269, 40);
        area.removeFromTop (40);
        area.removeFromTop (spacing);
        tutorialImage.setBounds (area.getX() + (area.getWidth() - 141) / 2, area.getY() - 1, 141, 69);
    }
    else
    {
        // At a width of 300 this gives x = 16, the same as the other branch, so the line moves
        // only vertically when the meter replaces the picture.
        statusLabel->setBounds (20 + (w - 309) / 2, 60, 269, 40);
        meter->setBounds (20, 125, 270, 17);
        tutorialImage.setBounds ((w - 141) / 2, (h - 69) / 2, 141, 69);
    }

    // The footer is the bottom 50 pixels. At a height of 222 it starts at 172, and the button and
    // the label are both centred on y = 197. They can share the place because setConnected shows
    // one and hides the other.
    const auto y0 = h - 50;
    openAppButton->setBounds (20 + (w - 40 - 89) / 2, y0 + 11, 89, 28);
    connectedLabel->setBounds ((w - 40) / 2 - 15, y0 + 10, 100, 30);
}

bool BridgeEditorComponent::showsTick() const
{
    // The processor's flag can change before the next poll. Asking the children as well keeps the
    // tick from appearing beside a button that is still shown.
    return processor.isConnectedToDesktopApp() && ! openAppButton->isVisible() && connectedLabel->isVisible();
}

void BridgeEditorComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    g.fillAll (juce::Colour (0xFF171717));

    if (w > 0)
    {
        // The cast selects the overload that takes 0 to 255: 0x1A is 26, about a tenth opaque. As
        // a float it would not mean that.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
        g.fillRect (0, h - 50, w, 1);
    }

    if (! showsTick())
        return;

    // The tick is placed from the label and moves with it. At 300 x 222 the label is at (115,
    // 182), so cy = 197 and x0 = 85: the disc spans 85 to 109, which leaves 6 pixels before the
    // label.
    const auto label = connectedLabel->getBounds().toFloat();
    const auto cy = label.getY() + label.getHeight() / 2.0f;
    const auto x0 = label.getX() - 30.0f;

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0D));
    g.fillEllipse (x0, cy - 12.0f, 24.0f, 24.0f);

    juce::Path tick;
    tick.startNewSubPath (x0 + 8.0f, cy);
    tick.lineTo (x0 + 11.0f, cy + 3.0f);
    tick.lineTo (x0 + 16.0f, cy - 3.0f);
    g.setColour (juce::Colours::white);
    g.strokePath (tick, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
void BridgeEditorComponent::buttonClicked (juce::Button* button)
{
    if (button == openAppButton.get())
        openDesktopApp();
}

juce::File BridgeEditorComponent::findDesktopAppExecutable() const
{
    // Read at each call, so a changed install path counts without reopening the editor.
    const auto preferred = processor.getPreferences().getValue (DesktopAppLauncher::installPathKey).toString();
    return DesktopAppLauncher::findDesktopAppExecutable (preferred);
}

void BridgeEditorComponent::openDesktopApp()
{
    const auto executable = findDesktopAppExecutable();

    switch (DesktopAppLauncher::launch (executable))
    {
        case DesktopAppLauncher::Outcome::notFound:
            showAlert (juce::MessageBoxIconType::InfoIcon, DesktopAppLauncher::notFoundTitle,
                       DesktopAppLauncher::notFoundMessage (executable));
            return;

        case DesktopAppLauncher::Outcome::launchFailed:
            showAlert (juce::MessageBoxIconType::WarningIcon, DesktopAppLauncher::launchFailedTitle,
                       DesktopAppLauncher::launchFailedMessage);
            return;

        case DesktopAppLauncher::Outcome::started:
            // The program may not listen yet: a failed attempt leaves the client's timer trying.
            processor.connectToHost ("127.0.0.1");
            return;
    }
}

//==============================================================================
juce::Colour BridgeEditorComponent::RoundedButtonLookAndFeel::colourFor (juce::Colour background, bool highlighted, bool down)
{
    // Pressed is tested first, because a pressed button is usually under the mouse too and would
    // otherwise turn brighter.
    if (down)
        return background.darker (0.2f);

    return highlighted ? background.brighter (0.1f) : background;
}

void BridgeEditorComponent::RoundedButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                           const juce::Colour& background,
                                                                           bool highlighted, bool down)
{
    g.setColour (colourFor (background, highlighted, down));
    // A radius of 14 is half of the height of 28 set in resized, which makes both ends full half
    // circles. Changing one means changing the other.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 14.0f);
}
