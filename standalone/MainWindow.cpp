#include "standalone/MainWindow.h"

#include "platform/WindowCaption.h"
#include "processor/PluvexAudioProcessor.h"
#include "standalone/AudioSettingsDialog.h"
#include "standalone/DragStrip.h"

namespace
{
juce::Colour windowBackground()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
}

/*  The framework's rule for a restored position, applied to the window with its frame:
    the left and top edges stay inside the user area, and the right and bottom edges
    too where the window fits. */
juce::Rectangle<int> keptInside (juce::Rectangle<int> framed, juce::Rectangle<int> area)
{
    return framed.withPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - framed.getWidth()), framed.getX()),
                                juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - framed.getHeight()), framed.getY()));
}
} // namespace

MainWindow::MainWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, windowBackground(), settings, false)
{
    // The system's title bar replaces the framework's, and the window then holds just
    // the editor, placed again at that size. All of it happens off the desktop, so the
    // one native window that the window manager ever sees is made at its final place
    // and size: requests to move or size a window that is not mapped yet may be
    // answered late, after the window manager has shown it at its old size.
    auto* content = getContentComponent();
    const auto contentSize = content != nullptr ? content->getLocalBounds() : juce::Rectangle<int>();
    removeFromDesktop();
    setUsingNativeTitleBar (true);
    setTitleBarHeight (0);

    if (content != nullptr)
        setContentComponentSize (contentSize.getWidth(), contentSize.getHeight());

    setBounds (placement (getBounds(), settings));
    addToDesktop();

    DragStrip::setProperties (*this, dragStripHeight, dragStripLeftInset, dragStripRightInset);
    dragStrip = std::make_unique<DragStrip> (*this);

    // Made inside the framework's constructor, the editor could not find this window
    // yet; from here on the code below the shell can.
    registration = std::make_unique<StandaloneShell::Registration> (*this);
}

juce::Rectangle<int> MainWindow::placement (juce::Rectangle<int> window, juce::PropertySet* settings)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    constexpr int absent = -100; // what the framework reads for a missing position

    if (settings != nullptr)
    {
        const auto x = settings->getIntValue ("windowX", absent);
        const auto y = settings->getIntValue ("windowY", absent);

        if (x != absent && y != absent)
            if (const auto* display = displays.getDisplayForRect (window.withPosition (x, y)))
                return keptInside (window.withPosition (x, y), display->userArea);
    }

    if (const auto* primary = displays.getPrimaryDisplay())
        return window.withCentre (primary->userArea.getCentre());

    return window;
}

MainWindow::~MainWindow()
{
    // The framework does not see a maximise that the strip asked the window manager
    // for: the strip knows.
    const auto maximised = dragStrip != nullptr && dragStrip->isMaximised();
    registration.reset();
    dragStrip.reset();

    if (! maximised)
        storeEditorSize();

    // The framework's destructor then stores the position, stops playback, deletes
    // the editor and the holder (processor first, then the device state).
}

//==============================================================================
void MainWindow::showAudioSettingsDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    AudioSettingsDialog::show (*pluginHolder);
}

//==============================================================================
void MainWindow::visibilityChanged()
{
    juce::StandaloneFilterWindow::visibilityChanged();

    if (isVisible() && ! shownOnce)
        setUpCaptionOnFirstShow();
}

void MainWindow::setUpCaptionOnFirstShow()
{
    shownOnce = true;

    if (auto* options = findOptionsButton())
        options->setVisible (false);

    // Still unmapped here: the window manager sees the hint when it first draws the frame.
    if (auto* peer = getPeer())
        WindowCaption::setCaption (peer->getNativeHandle(), juce::Colour (captionColour), true);

    setDropShadowEnabled (true);
    wantedPosition = getPosition();
}

juce::Component* MainWindow::findOptionsButton()
{
    // The framework keeps its button private; it is the window's child of that name.
    for (auto* child : getChildren())
        if (dynamic_cast<juce::TextButton*> (child) != nullptr && child->getName() == "Options")
            return child;

    return nullptr;
}

//==============================================================================
void MainWindow::moved()
{
    juce::StandaloneFilterWindow::moved();
    placeOnceFrameIsKnown();
}

void MainWindow::placeOnceFrameIsKnown()
{
    if (! wantedPosition.has_value() || ! isShowing())
        return;

    auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize {};

    // Without a window manager there is no frame to learn of, and nothing moved the window.
    if (! frame)
        return;

    const auto wanted = getBounds().withPosition (*wantedPosition);
    wantedPosition.reset();

    auto framed = frame->addedTo (wanted);

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (framed))
        framed = keptInside (framed, display->userArea);

    const auto position = frame->subtractedFrom (framed).getPosition();

    if (position != getPosition())
        setTopLeftPosition (position);
}

//==============================================================================
void MainWindow::storeEditorSize()
{
    // A maximised or minimised window is not the size the user chose.
    if (isFullScreen() || isMinimised())
        return;

    auto* processor = dynamic_cast<PluvexAudioProcessor*> (getAudioProcessor());

    if (processor == nullptr)
        return;

    if (auto* editor = processor->getActiveEditor())
    {
        auto& preferences = processor->getPreferences();
        preferences.setValue ("width", editor->getWidth());
        preferences.setValue ("height", editor->getHeight());
    }
}
