#include "web/StartupScript.h"
#include "web/WebGUIComponent.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

TEST (StartupScript, GlobalsCarryTheZoomInFixedFormWhateverTheLocale)
{
    // A host may switch the process to a locale with a decimal comma; each one that is
    // installed here is tried.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);

    for (auto* localeName : { "C", "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8" })
    {
        if (std::setlocale (LC_NUMERIC, localeName) == nullptr)
            continue;

        SCOPED_TRACE (localeName);
        struct Case { double zoom; const char* text; };

        for (auto c : { Case { 1.0, "1.000000" }, Case { 1.5, "1.500000" }, Case { 0.0, "0.000000" },
                        Case { 1.2345678, "1.234568" },
                        Case { std::numeric_limits<double>::quiet_NaN(), "1.000000" },
                        Case { std::numeric_limits<double>::infinity(), "1.000000" } })
        {
            SCOPED_TRACE (c.text);
            EXPECT_EQ (StartupScript::formatZoom (c.zoom), c.text);
            EXPECT_NE (StartupScript::globals (c.zoom, true).find ("window.VORNGLOBALPLUGIN = { zoomFactor: "
                                                                   + std::string (c.text) + " };"),
                       std::string::npos);
        }
    }

    std::setlocale (LC_NUMERIC, previous.c_str());
}

TEST (StartupScript, GlobalsNameTheProgramKind)
{
    const auto standalone = StartupScript::globals (1.0, true);
    EXPECT_NE (standalone.find ("window.vornUserAgent = 'Vorn/Standalone';"), std::string::npos);
    EXPECT_NE (standalone.find ("window.vornAppType = 'standalone';"), std::string::npos);

    const auto plugin = StartupScript::globals (1.0, false);
    EXPECT_NE (plugin.find ("window.vornUserAgent = 'Vorn/Plugin';"), std::string::npos);
    EXPECT_NE (plugin.find ("window.vornAppType = 'plugin';"), std::string::npos);

    // Globals first, then the page behaviour.
    const auto script = WebGUIComponent::buildInitScript (1.0, false);
    EXPECT_EQ (script.find (plugin), 0u);
    EXPECT_NE (script.find ("resizeTriangle"), std::string::npos);
}

TEST (WebGUIComponentText, TheScaleIsWrittenInGeneralForm)
{
    struct Case { float scale; const char* text; };
    for (auto c : { Case { 0.5f, "0.5" }, Case { 1.875f, "1.875" }, Case { 1.0f, "1" },
                    Case { 0.1234567f, "0.123457" }, Case { 100.0f, "100" } })
        EXPECT_EQ (WebGUIComponent::scaleText (c.scale), c.text);
}
