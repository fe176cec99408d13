#include "framework/ResizeCorner.h"

namespace pluvex
{
ResizeCorner::ResizeCorner (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer,
                            std::unique_ptr<juce::Drawable> cornerIcon)
    : juce::ResizableCornerComponent (componentToResize, boundsConstrainer),
      icon (std::move (cornerIcon))
{
}

void ResizeCorner::paint (juce::Graphics& g)
{
    if (icon == nullptr)
        return;

    auto faded = icon->createCopy();
    faded->replaceColour (juce::Colour (0xFFFFFFFF), juce::Colour (0x80FFFFFF));

    const auto w = (float) getWidth(), h = (float) getHeight();
    faded->drawWithin (g, { 0.375f * w, 0.375f * h, 0.5f * w, 0.5f * h }, juce::RectanglePlacement::stretchToFit, 1.0f);
}

} // namespace pluvex
