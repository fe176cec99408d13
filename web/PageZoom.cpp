#include "web/PageZoom.h"

#include "framework/Preferences.h"
#include "processor/Constants.h"

#include <cmath>

double PageZoom::percentOf (const juce::var& stored)
{
    // The settings file is outside input: a hand-edited or damaged value must not
    // size the editor past the screen or to nothing.
    const auto isNumber = stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isString();
    const auto percent = isNumber ? (double) stored : 0.0;

    if (! std::isfinite (percent) || percent == 0.0)
        return defaultPercent;

    return juce::jlimit (minimumPercent, maximumPercent, percent);
}

double PageZoom::toZoom (double percent)
{
    // Six decimals, as the start-up script writes the zoom: the page then reads back
    // exactly the number the editor compares with.
    return std::round (percent * 1.0e4) / 1.0e6;
}

double PageZoom::readPercent (pluvex::Preferences& preferences)
{
    return percentOf (preferences.getValueOrDefault (vorn::resolutionKey, defaultPercent));
}

double PageZoom::read (pluvex::Preferences& preferences)
{
    return toZoom (readPercent (preferences));
}
