/*
 * Draws progress bars, an alert frame and button backgrounds through CustomLookAndFeel into
 * off-screen images, then checks single pixels or whole areas of the result. The progress bar
 * tests compare a rendered bar with a reference image that holds only the expected text, pixel by
 * pixel, so both must share size, font, colour and text area. Percentage texts and alert button
 * widths are also checked directly, through static functions.
 */
#include "framework/CustomLookAndFeel.h"

#include <gtest/gtest.h>

using pluvex::CustomLookAndFeel;

namespace
{
constexpr int barWidth = 200, barHeight = 40;

juce::Image renderProgressBar (CustomLookAndFeel& lookAndFeel, double progress)
{
    double value = progress;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&lookAndFeel);

    // The image starts cleared to transparent, so a pixel that nothing painted reads as alpha 0.
    juce::Image image (juce::Image::ARGB, barWidth, barHeight, true);
    {
        juce::Graphics g (image);
        // The text passed here must not appear: if it were drawn, the text area would differ from
        // the reference.
        lookAndFeel.drawProgressBar (g, bar, barWidth, barHeight, progress, "caller's text");
    }

    bar.setLookAndFeel (nullptr);
    return image;
}

/** The text alone, as the bar should show it below its track. */
juce::Image renderText (CustomLookAndFeel& lookAndFeel, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, barWidth, barHeight, true);
    juce::Graphics g (image);
    g.setColour (lookAndFeel.findColour (juce::ProgressBar::foregroundColourId));
    g.setFont (lookAndFeel.getAlertWindowMessageFont());
    // Text starts at row 8; a shift of one pixel against the bar's own layout fails the exact
    // comparison.
    g.drawText (text, juce::Rectangle<int> (0, 8, barWidth, barHeight - 8), juce::Justification::centred, false);
    return image;
}

// Rows 0 to 7 hold the track and are skipped, as the reference image has none.
bool textAreasMatch (const juce::Image& a, const juce::Image& b)
{
    for (int y = 8; y < barHeight; ++y)
        for (int x = 0; x < barWidth; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

int alphaAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}
} // namespace

TEST (CustomLookAndFeelTest, ProgressBarShowsTheRoundedPercentageOnly)
{
    CustomLookAndFeel lookAndFeel;

    // 0.125 and 0.375 are exact in binary, so they give true ties: 12.5 becomes 12 and 37.5
    // becomes 38, which is rounding half to even.
    const std::pair<double, const char*> cases[] = {
        { 0.456, "46%" }, { 0.125, "12%" }, { 0.375, "38%" }, { 0.0, "0%" }, { 1.0, "100%" },
    };

    for (const auto& [progress, text] : cases)
    {
        EXPECT_EQ (CustomLookAndFeel::percentageText (progress), text);
        EXPECT_TRUE (textAreasMatch (renderProgressBar (lookAndFeel, progress), renderText (lookAndFeel, text))) << text;
    }

    const auto bar = renderProgressBar (lookAndFeel, 0.456);
    // At 0.456 the fill ends near x = 91 of 200, so x = 50 is filled and x = 150 shows the bare
    // track; row 6 is already below the track.
    EXPECT_EQ (bar.getPixelAt (50, 2), juce::Colour (0xFFA28BFF));
    EXPECT_EQ (alphaAt (bar, 150, 2), 0x1F);
    EXPECT_EQ (alphaAt (bar, 150, 6), 0);
}

TEST (CustomLookAndFeelTest, IndeterminateProgressBarShowsNoText)
{
    CustomLookAndFeel lookAndFeel;

    // Values on either side of 0 to 1 count as indeterminate; the blank image stands for a text
    // area with nothing drawn.
    for (auto progress : { -1.0, 1.5 })
        EXPECT_TRUE (textAreasMatch (renderProgressBar (lookAndFeel, progress), juce::Image (juce::Image::ARGB, barWidth, barHeight, true)))
            << progress;
}

// A real alert window puts itself on the desktop as soon as it exists, so these check
// what the window's look draws and measures, without the window.
TEST (CustomLookAndFeelTest, AlertButtonsAreAsWideAsTheWindowAllows)
{
    // The width is the window's less 64, but at least 80: 400 gives 336, 145 gives 81, and 100
    // would give 36 and so gets 80.
    for (auto [windowWidth, buttonWidth] : { std::pair { 100, 80 }, { 400, 336 }, { 144, 80 }, { 145, 81 } })
        EXPECT_EQ (CustomLookAndFeel::buttonWidthsFor (windowWidth), juce::Array<int> ({ buttonWidth, buttonWidth, buttonWidth }))
            << windowWidth;
}

TEST (CustomLookAndFeelTest, AlertBoxDrawsTheTitleOnly)
{
    CustomLookAndFeel lookAndFeel;
    juce::Component window;
    window.setLookAndFeel (&lookAndFeel);
    window.setSize (300, 150);

    juce::Image image (juce::Image::ARGB, 300, 150, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawAlertFrame (g, window, "Downloading pack", window.getLocalBounds());
    }

    const juce::Colour background (0xFF171717);
    bool titleDrawn = false;

    for (int y = 0; y < 150; ++y)
    {
        for (int x = 0; x < 300; ++x)
        {
            // Inside this rectangle one bright pixel is enough, as glyph shapes depend on the
            // font; outside it each pixel must equal the background, which rules out a border or
            // icon.
            const auto inTitle = x >= 32 && x < 32 + 238 && y >= 10 && y < 34;

            if (inTitle)
                titleDrawn = titleDrawn || image.getPixelAt (x, y).getBrightness() > 0.5f;
            else
                ASSERT_EQ (image.getPixelAt (x, y), background) << x << "," << y;
        }
    }

    EXPECT_TRUE (titleDrawn);
    window.setLookAndFeel (nullptr);
}

TEST (CustomLookAndFeelTest, ButtonBackgroundColourAndConnectedCorners)
{
    CustomLookAndFeel lookAndFeel;

    struct Case
    {
        int connectedEdges;
        bool highlighted;
        int centreAlpha, topLeftAlpha, bottomRightAlpha;
    };

    // The corner samples lie where rounding cuts the shape away, so alpha 0 means a rounded corner
    // and 0x2B a square one. One connected edge squares the corners it touches: left alone fills
    // the top left.
    const Case cases[] = {
        { 0, false, 0x2B, 0, 0 },
        { 0, true, 0x45, 0, 0 },
        { juce::Button::ConnectedOnLeft, false, 0x2B, 0x2B, 0 },
        { juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom, false, 0x2B, 0, 0x2B },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button ("Ok");
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (100, 30);
        button.setConnectedEdges (c.connectedEdges);

        juce::Image image (juce::Image::ARGB, 100, 30, true);
        {
            juce::Graphics g (image);
            // Opaque red would give alpha 0xFF at the centre, so the expected 0x2B and 0x45 also
            // show that the passed colour is not painted as it is.
            lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, false);
        }

        EXPECT_EQ (alphaAt (image, 50, 15), c.centreAlpha) << c.connectedEdges;
        EXPECT_EQ (alphaAt (image, 2, 2), c.topLeftAlpha) << c.connectedEdges;
        EXPECT_EQ (alphaAt (image, 97, 27), c.bottomRightAlpha) << c.connectedEdges;
        button.setLookAndFeel (nullptr);
    }
}
