#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace pluvex
{
/** A window resize corner drawn with its creator's icon, white parts half transparent.

    Threading: message thread.
*/
class ResizeCorner : public juce::ResizableCornerComponent
{
public:
    /** Without an icon the corner is invisible but still resizes. */
    ResizeCorner (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer,
                  std::unique_ptr<juce::Drawable> icon = {});

    void paint (juce::Graphics&) override;

private:
    std::unique_ptr<juce::Drawable> icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizeCorner)
};

} // namespace pluvex
