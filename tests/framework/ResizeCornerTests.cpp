#include "framework/ResizeCorner.h"

#include <gtest/gtest.h>

TEST (ResizeCornerTest, DrawsTheIconInItsLowerRightQuarterWithWhiteHalfTransparent)
{
    // Left half white, right half red.
    auto icon = std::make_unique<juce::DrawableComposite>();
    for (auto [x, colour] : { std::pair { 0.0f, juce::Colours::white }, { 5.0f, juce::Colours::red } })
    {
        auto half = std::make_unique<juce::DrawablePath>();
        juce::Path path;
        path.addRectangle (x, 0.0f, 5.0f, 10.0f);
        half->setPath (path);
        half->setFill (colour);
        icon->addAndMakeVisible (half.release());
    }
    icon->resetContentAreaAndBoundingBoxToFitChildren();

    juce::Component window;
    pluvex::ResizeCorner corner (&window, nullptr, std::move (icon));
    corner.setSize (32, 32);

    juce::Image image (juce::Image::ARGB, 32, 32, true);
    {
        juce::Graphics g (image);
        corner.paint (g);
    }

    // The icon fills (12, 12, 16, 16).
    EXPECT_EQ (image.getPixelAt (15, 20).getAlpha(), 0x80);
    EXPECT_GT (image.getPixelAt (15, 20).getBrightness(), 0.98f);
    EXPECT_EQ (image.getPixelAt (24, 20), juce::Colour (0xFFFF0000));
    EXPECT_EQ (image.getPixelAt (6, 6).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (30, 30).getAlpha(), 0);
}
