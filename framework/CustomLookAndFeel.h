#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pluvex
{
/** The dark look of the alert and progress windows.

    Alert boxes draw only their title: windows that need text below it show it in
    their own child components. Progress bars are a thin line with the percentage
    below it, or a moving segment when the progress is unknown.

    Threading: message thread, like every look-and-feel.
*/
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    /** The text shown under a determinate bar: the rounded percentage, halves to even. */
    static juce::String percentageText (double progress);

    /** The button widths of an alert window of the given width. */
    static juce::Array<int> buttonWidthsFor (int windowWidth);

    /** What drawAlertBox draws: the background, the title and the outline of the
        window, in the window's colours. */
    void drawAlertFrame (juce::Graphics&, const juce::Component& window, const juce::String& title,
                         const juce::Rectangle<int>& textArea);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};

} // namespace pluvex

// The progress windows of the download code name the look without the namespace.
using CustomLookAndFeel = pluvex::CustomLookAndFeel;
