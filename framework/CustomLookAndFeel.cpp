#include "framework/CustomLookAndFeel.h"

#include <cmath>

namespace pluvex
{
namespace
{
constexpr float trackY = 2.0f;
constexpr float trackHeight = 2.0f;
constexpr float trackCorner = 2.0f;
constexpr juce::uint32 indeterminatePeriodMs = 2000;
} // namespace

CustomLookAndFeel::CustomLookAndFeel()
{
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xFF171717));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x2BFFFFFF));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x45FFFFFF));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFB7B7B7));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xFFB7B7B7));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0x1FFFFFFF));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xFFA28BFF));
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont() { return juce::Font (20.0f, juce::Font::plain); }
juce::Font CustomLookAndFeel::getAlertWindowMessageFont() { return juce::Font (14.0f, juce::Font::plain); }
juce::Font CustomLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return juce::Font (15.0f, juce::Font::plain); }

juce::Array<int> CustomLookAndFeel::getWidthsForTextButtons (juce::AlertWindow& window, const juce::Array<juce::TextButton*>&)
{
    return buttonWidthsFor (window.getWidth());
}

juce::Array<int> CustomLookAndFeel::buttonWidthsFor (int windowWidth)
{
    const auto width = juce::jmax (80, windowWidth - 64);
    return { width, width, width };
}

void CustomLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout&)
{
    // The message layout is left out: the windows show their text in components of their own.
    drawAlertFrame (g, window, window.getName(), textArea);
}

void CustomLookAndFeel::drawAlertFrame (juce::Graphics& g, const juce::Component& window, const juce::String& title,
                                        const juce::Rectangle<int>& textArea)
{
    g.setColour (window.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRect (window.getLocalBounds());

    g.setColour (window.findColour (juce::AlertWindow::textColourId));
    g.setFont (getAlertWindowTitleFont());
    g.drawText (title, juce::Rectangle<int> (32, textArea.getY() + 10, juce::jmax (0, textArea.getWidth() - 62), 24),
                juce::Justification::centredLeft, true);

    g.setColour (window.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (window.getLocalBounds(), 1);
}

void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto colourId = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown ? juce::TextButton::buttonOnColourId
                                                                                  : juce::TextButton::buttonColourId;

    if (button.getWidth() <= 1)
        return;

    const auto width = (float) button.getWidth() - 1.0f;
    const auto height = juce::jmax (22.0f, (float) button.getHeight() - 1.0f);
    const auto corner = 0.45f * height;

    const auto left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const auto top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();

    juce::Path shape;
    shape.addRoundedRectangle (0.5f, 0.5f, width, height, corner, corner,
                               ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));

    g.setColour (button.findColour (colourId));
    g.fillPath (shape);
}

void CustomLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                         const juce::String&)
{
    const auto fullWidth = (float) width;

    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRoundedRectangle (0.0f, trackY, fullWidth, trackHeight, trackCorner);

    g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));

    if (progress >= 0.0 && progress <= 1.0)
    {
        g.fillRoundedRectangle (0.0f, trackY, (float) (progress * width), trackHeight, trackCorner);

        g.setFont (getAlertWindowMessageFont());
        g.drawText (percentageText (progress), juce::Rectangle<int> (0, 8, width, height - 8), juce::Justification::centred, false);
        return;
    }

    // Unknown progress: a segment runs across the bar once every two seconds.
    const auto segment = juce::jmax (0.2f * fullWidth, 6.0f);
    const auto phase = (float) (juce::Time::getMillisecondCounter() % indeterminatePeriodMs) / (float) indeterminatePeriodMs;
    const auto start = phase * (segment + fullWidth) - segment;
    const auto x = juce::jmax (0.0f, start);
    const auto end = start + segment;

    if (end > x)
        g.fillRoundedRectangle (x, trackY, end - x, trackHeight, trackCorner);
}

juce::String CustomLookAndFeel::percentageText (double progress)
{
    // nearbyint rounds halves to even under the default rounding mode.
    return juce::String (juce::jlimit (0, 100, (int) std::nearbyint (progress * 100.0))) + "%";
}

} // namespace pluvex
