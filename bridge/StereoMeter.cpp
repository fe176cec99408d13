#include "bridge/StereoMeter.h"

#include "framework/MeterSource.h"

#include <cmath>

namespace
{
constexpr int rampSteps = 6;
constexpr int tickMs = 16;
} // namespace

StereoMeter::StereoMeter (const pluvex::MeterSource& s)
    : source (s)
{
    for (auto* level : { &left, &right })
    {
        level->reset (rampSteps);
        level->setCurrentAndTargetValue (0.0f);
    }

    startTimer (tickMs);
}

StereoMeter::~StereoMeter()
{
    stopTimer();
}

float StereoMeter::levelToTarget (float level) noexcept
{
    // A NaN level counts as silence, like 0 and below.
    const auto dB = level > 0.0f ? 20.0f * std::log10 (level) : -72.0f;
    return juce::jlimit (0.0f, 1.0f, (dB + 72.0f) / 78.0f);
}

float StereoMeter::fillWidth (float displayed, float barWidth) noexcept
{
    return juce::jmin (230.0f, juce::jlimit (0.0f, 1.0f, displayed) * barWidth);
}

void StereoMeter::timerCallback()
{
    left.setTargetValue (levelToTarget (source.getLeftLevel()));
    right.setTargetValue (levelToTarget (source.getRightLevel()));
    displayedLeft = left.getNextValue();
    displayedRight = right.getNextValue();
    repaint();
}

void StereoMeter::resized()
{
    const auto width = (float) juce::jmax (0, getWidth() - 48);
    const auto top = (float) (juce::jmax (getHeight(), 0) - 17) * 0.5f;
    leftBar = { 24.0f, top, width, 8.0f };
    rightBar = { 24.0f, top + 9.0f, width, 8.0f };
}

void StereoMeter::paint (juce::Graphics& g)
{
    for (const auto& [value, bar] : { std::pair { displayedLeft, leftBar }, std::pair { displayedRight, rightBar } })
    {
        const auto fill = fillWidth (value, bar.getWidth());

        // No background: nothing is drawn for silence.
        if (! (fill > 0.0f))
            continue;

        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFA28BFF), bar.getX(), 0.0f,
                                                 juce::Colour (0xFFEDFF1E), bar.getX() + fill, 0.0f, false));
        g.fillRoundedRectangle (bar.withWidth (fill), 2.0f);
    }
}
