#include "web/PageZoom.h"

#include "web/StartupScript.h"

#include <gtest/gtest.h>

#include <limits>

TEST (PageZoom, AStoredResolutionIsBoundedBeforeItSizesAnything)
{
    struct Case { juce::var stored; double percent; };
    const Case cases[] = {
        { juce::var(), 100.0 },          // missing
        { 0, 100.0 },                    // no zoom
        { "abc", 100.0 },
        { true, 100.0 },
        { std::numeric_limits<double>::quiet_NaN(), 100.0 },
        { std::numeric_limits<double>::infinity(), 100.0 },
        { 125.5, 125.5 },
        { "150", 150.0 },
        { 10, 50.0 },
        { -300, 50.0 },
        { 1.0e9, 200.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PageZoom::percentOf (c.stored), c.percent) << c.stored.toString();
}

TEST (PageZoom, TheZoomIsWhatTheStartUpScriptWrites)
{
    // The page reads the script's six decimals; the editor compares the same number.
    for (auto percent : { 125.5, 133.33333, 100.0, 57.123456 })
    {
        const auto zoom = PageZoom::toZoom (percent);
        EXPECT_EQ (std::stod (StartupScript::formatZoom (zoom)), zoom) << percent;
    }

    EXPECT_EQ (PageZoom::toZoom (125.5), 1.255);
}
