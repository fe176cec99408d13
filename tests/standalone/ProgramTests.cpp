// The built program, run as a user runs it: on a display of the test's own (with a
// window manager or without one), with a home folder of its own, closed as a window
// manager's close button closes it.

#include "tests/support/ChildProgram.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
constexpr int startTimeoutMs = 30000;

juce::File settingsFileIn (const juce::File& home)
{
    // Where the framework's standalone programs keep their settings on Linux.
    return home.getChildFile (".config/Vorn.settings");
}

/** One run of the program, until its main window is closed. */
class ProgramRun
{
public:
    ProgramRun (PrivateDisplay& d, const juce::File& home)
        : probe (d.getProbe()),
          madeHome (home.createDirectory()),
          program (VORN_STANDALONE_PATH, {},
                   { { "DISPLAY", d.getName() },
                     { "HOME", home.getFullPathName().toStdString() },
                     { "XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toStdString() },
                     { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() },
                     { "XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toStdString() },
                     { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" },
                     // A page that never loads: the window is what these tests look at.
                     { "VORN_CATALOGUE_URL", "http://127.0.0.1:9/" } },
                   home.getChildFile ("program.log").getFullPathName().toStdString())
    {
    }

    /** Waits until the main window is on the display; 0 when it never came. */
    unsigned long waitForMainWindow()
    {
        window = waitForWindow ("Vorn");
        return window;
    }

    /** Waits until a window of the program with this title is on the display; 0 when
        it never came. */
    unsigned long waitForWindow (const std::string& title)
    {
        unsigned long found = 0;

        probe.waitFor ([&]
        {
            found = probe.findWindow (program.getPid(), title);
            return found != 0 && probe.clientBox (found).has_value();
        }, startTimeoutMs);

        return found;
    }

    /** Closes the main window and waits until the program has ended; its exit code. */
    std::optional<int> close()
    {
        probe.requestClose (window);
        return program.waitForExit (startTimeoutMs);
    }

    std::optional<DisplayProbe::Box> box() { return probe.clientBox (window); }

private:
    DisplayProbe& probe;
    juce::Result madeHome;
    ChildProgram program;
    unsigned long window = 0;
};

std::string describe (const std::optional<DisplayProbe::Box>& box)
{
    if (! box.has_value())
        return "not shown";

    return std::to_string (box->x) + ", " + std::to_string (box->y) + " (" + std::to_string (box->width) + " x "
         + std::to_string (box->height) + ")";
}

std::unique_ptr<juce::XmlElement> readSettings (const juce::File& home)
{
    return juce::parseXML (settingsFileIn (home));
}
} // namespace

//==============================================================================
TEST (StandaloneProgram, AQuitStoresItsSettingsInTheOrderTheProgramWritesThem)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.isRunning());
    const auto home = TestEnvironment::home().getChildFile ("settings-order");

    ProgramRun run (display, home);
    ASSERT_NE (run.waitForMainWindow(), 0u);
    ASSERT_EQ (run.close(), std::optional<int> (0));

    const auto settings = readSettings (home);
    ASSERT_NE (settings, nullptr) << settingsFileIn (home).getFullPathName();

    // The processor's state at the close, then the window's position as it goes, then
    // the device set-up once the processor has gone.
    juce::StringArray keys;

    for (auto* value : settings->getChildWithTagNameIterator ("VALUE"))
        keys.add (value->getStringAttribute ("name"));

    EXPECT_EQ (keys, juce::StringArray ({ "filterState", "windowX", "windowY", "audioSetup", "shouldMuteInput" }));

    // The program keeps no processor state of its own.
    juce::MemoryBlock state;
    EXPECT_TRUE (state.fromBase64Encoding (settings->getChildByAttribute ("name", "filterState")->getStringAttribute ("val")));
    EXPECT_EQ (state.getSize(), 0u);
}

TEST (StandaloneProgram, WithoutASoundCardItSaysSoInsteadOfPlayingIntoNothing)
{
    // These machines have no sound card: the program opens no output device.
    PrivateDisplay display;
    ASSERT_TRUE (display.isRunning());
    ProgramRun run (display, TestEnvironment::home().getChildFile ("no-output"));
    ASSERT_NE (run.waitForMainWindow(), 0u);
    EXPECT_NE (run.waitForWindow ("No audio output"), 0u);
    ASSERT_EQ (run.close(), std::optional<int> (0));
}

TEST (StandaloneProgram, EachStartOpensTheWindowWhereTheLastOneClosedIt)
{
    for (const bool withWindowManager : { false, true })
    {
        SCOPED_TRACE (withWindowManager ? "with a window manager" : "without a window manager");

        PrivateDisplay display;
        ASSERT_TRUE (display.isRunning());
        auto& probe = display.getProbe();

        if (withWindowManager)
        {
            ASSERT_TRUE (display.startWindowManager (TestEnvironment::home().getChildFile ("openbox.log").getFullPathName().toStdString()));
        }

        const auto home = TestEnvironment::home().getChildFile (withWindowManager ? "wm" : "bare");
        // The first start centres the editor's first size on the display (which has no
        // panels); every later one puts the window where the one before closed it.
        const std::optional<DisplayProbe::Box> expected = DisplayProbe::Box { (1920 - 1120) / 2, (1080 - 720) / 2, 1120, 720 };

        for (int start = 1; start <= 3; ++start)
        {
            SCOPED_TRACE (start);
            ProgramRun run (display, home);
            const auto window = run.waitForMainWindow();
            ASSERT_NE (window, 0u);

            // A window manager places the window once it has framed it (and may show
            // it at an older size first): wait for the frame, and for the window to be
            // where the program put it.
            const auto placed = [&]
            {
                return run.box() == expected && (! withWindowManager || probe.frameExtents (window).has_value());
            };

            EXPECT_TRUE (probe.waitFor (placed, 10000)) << "at " << describe (run.box()) << ", expected " << describe (expected);
            ASSERT_EQ (run.close(), std::optional<int> (0));

            const auto settings = readSettings (home);
            ASSERT_NE (settings, nullptr);
            EXPECT_EQ (settings->getChildByAttribute ("name", "windowX")->getIntAttribute ("val"), expected->x);
            EXPECT_EQ (settings->getChildByAttribute ("name", "windowY")->getIntAttribute ("val"), expected->y);
        }
    }
}

TEST (StandaloneProgram, AStoredPositionOffTheDisplayIsPulledBackFrameAndAll)
{
    for (const bool withWindowManager : { false, true })
    {
        SCOPED_TRACE (withWindowManager ? "with a window manager" : "without a window manager");

        PrivateDisplay display;
        ASSERT_TRUE (display.isRunning());
        auto& probe = display.getProbe();

        if (withWindowManager)
        {
            ASSERT_TRUE (display.startWindowManager (TestEnvironment::home().getChildFile ("openbox.log").getFullPathName().toStdString()));
        }

        // Closed on a display to the right that has gone since, and above the top.
        const auto home = TestEnvironment::home().getChildFile (withWindowManager ? "off-wm" : "off-bare");
        ASSERT_TRUE (settingsFileIn (home).getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFileIn (home).replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES><VALUE name="windowX" val="2500"/><VALUE name="windowY" val="-300"/></PROPERTIES>)"));

        ProgramRun run (display, home);
        const auto window = run.waitForMainWindow();
        ASSERT_NE (window, 0u);

        // The whole window, its frame too, comes back onto the display's right edge and top.
        const auto placed = [&]
        {
            const auto frame = withWindowManager ? probe.frameExtents (window) : DisplayProbe::Frame {};
            const auto box = run.box();
            return frame.has_value() && box.has_value() && box->x == 1920 - box->width - frame->right && box->y == frame->top;
        };

        EXPECT_TRUE (probe.waitFor (placed, 10000)) << "at " << describe (run.box());
        ASSERT_EQ (run.close(), std::optional<int> (0));
    }
}
