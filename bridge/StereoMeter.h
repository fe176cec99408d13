#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace pluvex
{
class MeterSource;
}

/** Two level bars (left above right) over the Bridge's output, as the processor's
    meter source saw its last block: -72 dB and below draw nothing, 0 dB fills 72/78
    of a bar, +6 dB and above all of it. Each bar moves to a new level over 6 ticks
    of 16 ms.

    Threading: message thread. The levels it reads are atomics the audio thread writes.
*/
class StereoMeter : public juce::Component,
                    private juce::Timer
{
public:
    explicit StereoMeter (const pluvex::MeterSource& source);
    ~StereoMeter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One step of the 16 ms timer: reads the levels and moves the bars toward them. */
    void timerCallback() override;

    /** The bars' values as drawn (0..1) and their areas (tests). */
    float getDisplayedLeft() const noexcept { return displayedLeft; }
    float getDisplayedRight() const noexcept { return displayedRight; }
    juce::Rectangle<float> getLeftBar() const noexcept { return leftBar; }
    juce::Rectangle<float> getRightBar() const noexcept { return rightBar; }

    /** The filled width of a bar with that displayed value. */
    static float fillWidth (float displayed, float barWidth) noexcept;

    /** A level (largest sample value) as a bar value, 0..1. */
    static float levelToTarget (float level) noexcept;

private:
    const pluvex::MeterSource& source;
    juce::SmoothedValue<float> left, right;
    float displayedLeft = 0.0f, displayedRight = 0.0f;
    juce::Rectangle<float> leftBar, rightBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoMeter)
};
