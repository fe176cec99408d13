#include "standalone/AudioSettingsDialog.h"

#include "standalone/MainWindow.h"

namespace
{
constexpr int initialWidth = 500;
constexpr int initialHeight = 550;

bool producesMidi (const juce::StandalonePluginHolder& holder)
{
    return holder.processor != nullptr && holder.processor->producesMidi();
}

/*  The channel numbers the selector offers: the holder's first preferred channel
    configuration when it has one, replaced by the default layouts of the processor's
    main buses where it has them. */
juce::Point<int> maximumChannels (juce::StandalonePluginHolder& holder)
{
    int inputs = 0, outputs = 0;

    if (holder.channelConfiguration.size() > 0)
    {
        const auto& preferred = holder.channelConfiguration.getReference (0);
        inputs = juce::jmax (0, (int) preferred.numIns);
        outputs = juce::jmax (0, (int) preferred.numOuts);
    }

    if (holder.processor != nullptr)
    {
        if (auto* bus = holder.processor->getBus (true, 0))
            inputs = juce::jmax (0, bus->getDefaultLayout().size());

        if (auto* bus = holder.processor->getBus (false, 0))
            outputs = juce::jmax (0, bus->getDefaultLayout().size());
    }

    return { inputs, outputs };
}
} // namespace

/*  The selector paints its channel lists in the list colour of its look-and-feel, not
    in one it inherits from the dialog; the dialog's own look gives them the dialog's
    colour, in the program's font. */
class AudioSettingsDialog::Look : public juce::LookAndFeel_V4
{
public:
    Look()
    {
        setColour (juce::ListBox::backgroundColourId, juce::Colour (dialogColour));
        setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (dialogColour));

        auto& program = juce::LookAndFeel::getDefaultLookAndFeel();

        if (auto typeface = program.getTypefaceForFont (juce::Font()))
            setDefaultSansSerifTypeface (typeface);
    }
};

//==============================================================================
juce::String AudioSettingsDialog::title()
{
    return TRANS (juce::String (JucePlugin_Name) + " Audio Settings");
}

juce::DialogWindow* AudioSettingsDialog::show (juce::StandalonePluginHolder& holder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto channels = maximumChannels (holder);
    auto content = std::make_unique<AudioSettingsDialog> (holder, channels.x, channels.y);
    content->setSize (initialWidth, initialHeight);
    content->setToRecommendedSize();
    auto& shown = *content;

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (content.release());
    options.dialogTitle = title();
    options.dialogBackgroundColour = juce::Colour (dialogColour);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    auto* dialog = options.create();

    // The framework's dialog fits itself around the content with its own border and
    // title bar, and only then switches to the system's title bar, which hands that
    // room to the content: it would open wider than asked and taller than the
    // selector. Sized again before it is shown, the dialog follows the content, and is
    // centred again at that size.
    shown.setSize (initialWidth, shown.getHeight());
    shown.setToRecommendedSize();
    dialog->centreAroundComponent (nullptr, dialog->getWidth(), dialog->getHeight());
    dialog->enterModalState (true, nullptr, true);
    return dialog;
}

AudioSettingsDialog::AudioSettingsDialog (juce::StandalonePluginHolder& h, int maximumInputs, int maximumOutputs)
    : holder (h),
      look (std::make_unique<Look>()),
      deviceSelector (h.deviceManager, 0, maximumInputs, 0, maximumOutputs,
                      true, producesMidi (h), true, false)
{
    setLookAndFeel (look.get());
    setOpaque (true);
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (dialogColour));

    muteButton.setClickingTogglesState (true);
    muteButton.getToggleStateValue().referTo (holder.getMuteInputValue());

    addAndMakeVisible (deviceSelector);

    if (showsFeedbackRow())
    {
        addAndMakeVisible (muteButton);
        addAndMakeVisible (muteLabel);
        muteLabel.attachToComponent (&muteButton, true);
    }
}

AudioSettingsDialog::~AudioSettingsDialog()
{
    setLookAndFeel (nullptr);
}

bool AudioSettingsDialog::showsFeedbackRow() const
{
    return holder.getProcessorHasPotentialFeedbackLoop();
}

void AudioSettingsDialog::setToRecommendedSize()
{
    const auto itemHeight = deviceSelector.getItemHeight();
    const auto feedbackRow = showsFeedbackRow() ? itemHeight + itemHeight / 2 : 0;
    setSize (getWidth(), deviceSelector.getHeight() + feedbackRow);
}

void AudioSettingsDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (contentColour));
}

void AudioSettingsDialog::resized()
{
    const juce::ScopedValueSetter<bool> laying (isLayingOut, true);
    auto area = getLocalBounds();

    if (showsFeedbackRow())
    {
        const auto itemHeight = deviceSelector.getItemHeight();
        const auto row = area.removeFromTop (itemHeight);
        const auto gap = itemHeight / 2;

        muteButton.setBounds (row.proportionOfWidth (0.35f), gap, row.proportionOfWidth (0.60f), itemHeight);
        area.removeFromTop (gap);
    }

    deviceSelector.setBounds (area);
}

void AudioSettingsDialog::childBoundsChanged (juce::Component* child)
{
    // The selector grows and shrinks with what the chosen device offers.
    if (! isLayingOut && child == &deviceSelector)
        setToRecommendedSize();
}
