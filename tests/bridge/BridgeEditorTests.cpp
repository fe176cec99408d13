/*
 * Tests the Bridge's editor on a real processor: what it shows while unconnected, active, paused
 * and cut off, how a resize is limited and stored, and what the open button does. The fixture's
 * Bridge dials a closed port; a test that needs a program makes one and replaces the Bridge before
 * open() builds the editor on it. Alerts are collected in a list instead of shown, and changes
 * that arrive through polling or posted messages are awaited with waitFor().
 */
#include "tests/bridge/BridgeTestSupport.h"

#include "bridge/BridgeDesktopLink.h"
#include "bridge/BridgeProcessorEditor.h"
#include "ipc/VornIPCClient.h"
#include "bridge/DesktopAppLauncher.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace bridge_test;
using namespace vorn::ipc;

namespace
{
const juce::String notConnectedText { "Not connected. Open the desktop app to enable Bridge." };
const juce::String activeText { "Sounds you preview in the desktop app will now play in sync." };
const juce::String pausedText { "Please open the desktop app to reconnect." };

/** A meter source the test sets. */
struct Levels : pluvex::MeterSource
{
    // Passes the two levels as a block of two channels with one sample each, so no other sample
    // value can enter the result.
    void set (float left, float right)
    {
        const float l[1] { left }, r[1] { right };
        const float* channels[2] { l, r };
        updateLevels (channels, 2, 1);
    }
};

class BridgeEditor : public ::testing::Test
{
protected:
    // Called by the test and not by the fixture's set-up, because some tests must first replace
    // the Bridge the editor refers to. The alert sink goes in before anything can be pressed.
    void open()
    {
        editor = std::make_unique<BridgeProcessorEditor> (*bridge);
        content().setAlertSink ([this] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
                                { alerts.push_back ({ icon, title, message }); });
    }

    BridgeEditorComponent& content() { return editor->getContent(); }
    // Reads the scale from the processor's state, where the editor stores it, so the tests see
    // what was stored and not what the editor shows.
    double storedScale() { return (double) bridge->getParameterManager().getState().getProperty ("scale_fac_id"); }

    struct Alert
    {
        juce::MessageBoxIconType icon;
        juce::String title, message;
    };

    // The order matters: members are destroyed from the bottom up, so the editor goes before the
    // Bridge it refers to, and the Bridge before the program and the play head.
    HostPlayHead playHead;
    std::unique_ptr<Program> program;
    std::unique_ptr<PluvexAudioProcessor> bridge = makeBridge (closedPort(), playHead);
    std::unique_ptr<BridgeProcessorEditor> editor;
    std::vector<Alert> alerts;
};
} // namespace

TEST_F (BridgeEditor, NotConnectedItOffersTheButtonAndTheTutorial)
{
    open();
    auto& c = content();
    // Called by hand so that the test need not wait for a poll.
    c.updateConnectionStatus();

    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 222);
    EXPECT_EQ (c.getStatusLabel().getText(), notConnectedText);
    EXPECT_TRUE (c.getOpenAppButton().isVisible());
    EXPECT_EQ (c.getOpenAppButton().getButtonText(), "Open App");
    EXPECT_TRUE (c.getTutorial().isVisible());
    EXPECT_FALSE (c.getMeter().isVisible());
    EXPECT_FALSE (c.getConnectedLabel().isVisible());
    EXPECT_FALSE (c.showsTick());

    EXPECT_EQ (c.getLogo().getBounds(), juce::Rectangle<int> (117, 20, 65, 20));
    EXPECT_EQ (c.getStatusLabel().getBounds(), juce::Rectangle<int> (16, 44, 269, 40));
    EXPECT_EQ (c.getTutorial().getBounds(), juce::Rectangle<int> (79, 87, 141, 69));
    EXPECT_EQ (c.getOpenAppButton().getBounds(), juce::Rectangle<int> (105, 183, 89, 28));
    // This label is hidden here, yet its place is checked too: the layout does not depend on what
    // is visible.
    EXPECT_EQ (c.getConnectedLabel().getBounds(), juce::Rectangle<int> (115, 182, 100, 30));
    EXPECT_EQ (editor->getResizeCorner().getBounds(), juce::Rectangle<int> (282, 204, 18, 18));

    // The pictures are the drawn ones, embedded.
    EXPECT_EQ (c.getTutorial().getImage().getBounds(), juce::Rectangle<int> (0, 0, 564, 276));
    // Both pictures are larger than the area they fill: 40 pixels of height for the logo's 20, and
    // 564 by 276 for the tutorial's 141 by 69, four times as large.
    EXPECT_EQ (c.getLogo().getImage().getBounds(), juce::Rectangle<int> (0, 0, 133, 40));
}

TEST_F (BridgeEditor, ConnectionPauseAndLossChangeTheStatusWithinOnePoll)
{
    program = std::make_unique<Program>();
    // The program comes first because its port must be known, and the Bridge is replaced while no
    // editor refers to the old one.
    bridge = makeBridge (program->server.getPort(), playHead);
    open();
    auto& c = content();

    // Within one 500 ms poll of the connection becoming active.
    ASSERT_TRUE (waitFor ([&] { return c.getStatusLabel().getText() == activeText && c.getMeter().isVisible(); }, 5000));
    EXPECT_FALSE (c.getOpenAppButton().isVisible());
    EXPECT_TRUE (c.getConnectedLabel().isVisible());
    EXPECT_FALSE (c.getTutorial().isVisible());
    EXPECT_TRUE (c.showsTick());
    // The status text sits 16 pixels lower than when not connected, at 60 instead of 44.
    EXPECT_EQ (c.getStatusLabel().getBounds(), juce::Rectangle<int> (16, 60, 269, 40));
    EXPECT_EQ (c.getMeter().getBounds(), juce::Rectangle<int> (20, 125, 270, 17));

    // Saved to look at: the editor as the host shows it, connected.
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds());
    juce::PNGImageFormat png;
    juce::FileOutputStream out (TestEnvironment::home().getSiblingFile ("bridge-editor-connected.png"));
    // A file output stream starts at the end of an existing file, so a picture from an earlier run
    // is cut away before writing.
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (png.writeImageToStream (shot, out));

    // Waits until the program's side has counted the connection as well, so that the pause has a
    // client to go to.
    ASSERT_TRUE (waitFor ([&] { return program->connects == 1; }));
    ASSERT_TRUE (program->server.sendServerControl (ServerAction::pause));
    ASSERT_TRUE (waitFor ([&] { return c.getStatusLabel().getText() == pausedText; }, 5000));
    // A pause keeps the connected label and the tick, unlike the loss further down, while the
    // tutorial takes the meter's place again.
    EXPECT_TRUE (c.getConnectedLabel().isVisible());
    EXPECT_TRUE (c.showsTick());
    EXPECT_TRUE (c.getTutorial().isVisible());
    EXPECT_FALSE (c.getMeter().isVisible());

    // Active again, then the program goes: both flags clear in one poll, so the
    // button is back and the status asks to reconnect.
    ASSERT_TRUE (program->server.sendServerControl (ServerAction::resume));
    ASSERT_TRUE (waitFor ([&] { return c.getMeter().isVisible(); }, 5000));
    program.reset();
    ASSERT_TRUE (waitFor ([&] { return c.getOpenAppButton().isVisible(); }, 5000));
    EXPECT_EQ (c.getStatusLabel().getText(), pausedText);
    EXPECT_FALSE (c.getConnectedLabel().isVisible());
    EXPECT_FALSE (c.showsTick());
}

TEST_F (BridgeEditor, ResizingScalesTheContentWithinItsLimitsAndStoresTheScale)
{
    open();

    // As a host resizes it through the editor's limits: aspect ratio and 1.5 at most.
    const struct
    {
        int width, height;
        int keptWidth, keptHeight;
        double scale;
    } cases[] = {
        { 600, 444, 450, 333, 1.5 },
        { 300, 222, 300, 222, 1.0 },
    };

    // 600 by 444 is twice the base size and ends at 1.5 times, 450 by 333. The content keeps its
    // base bounds of 300 by 222 at either size; its transform does the enlarging, and mat00 is the
    // horizontal factor.
    for (const auto& c : cases)
    {
        editor->setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (editor->getWidth(), c.keptWidth) << c.width;
        EXPECT_EQ (editor->getHeight(), c.keptHeight) << c.width;
        EXPECT_NEAR (storedScale(), c.scale, 1e-6) << c.width;
        EXPECT_EQ (content().getBounds(), juce::Rectangle<int> (0, 0, 300, 222));
        EXPECT_NEAR (content().getTransform().mat00, (float) c.scale, 1e-6f);
    }

    // A host that sets a size of its own below the limits: 177 / 222 is kept at 0.8.
    editor->setSize (240, 177);
    // setSize() does not pass through the limits. 177 / 222 is about 0.797, just under 0.8, while
    // the width alone gives 240 / 300 = 0.8.
    EXPECT_NEAR (storedScale(), 0.8, 1e-6);

    // A closed editor opens again at its base size, whatever scale was stored.
    editor->setBoundsConstrained ({ 0, 0, 450, 333 });
    // The old editor is deleted first: the assignment in open() would build the new one while the
    // old one still existed.
    editor.reset();
    open();
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_NEAR (storedScale(), 1.0, 1e-6);
}

TEST_F (BridgeEditor, TheButtonLookDarkensWhenPressedAndBrightensWhenHovered)
{
    using Look = BridgeEditorComponent::RoundedButtonLookAndFeel;
    const juce::Colour purple (0xFF8465FF);

    // The flags are hovered, then pressed; with both set the dark colour wins. For red, 0x84 is
    // 132: 132 / 1.2 = 110 (0x6E), and 255 - 123 / 1.1 = 143.2, cut to 143 (0x8F).
    EXPECT_EQ (Look::colourFor (purple, false, false), purple);
    // Each channel times 1 / 1.2, truncated.
    EXPECT_EQ (Look::colourFor (purple, true, true), juce::Colour (0x6E, 0x54, 0xD4));
    // Each channel 255 - (255 - c) / 1.1, truncated.
    EXPECT_EQ (Look::colourFor (purple, true, false), juce::Colour (0x8F, 0x73, 0xFF));
}

TEST (StereoMeter, LevelsBecomeBarsOverSixTicks)
{
    Levels levels;
    StereoMeter meter (levels);
    meter.setSize (270, 17);
    // The 270 pixels split into 24 + 222 + 24, and the height of 17 into two bars of 8 with a gap
    // of 1.
    EXPECT_EQ (meter.getLeftBar(), juce::Rectangle<float> (24, 0, 222, 8));
    EXPECT_EQ (meter.getRightBar(), juce::Rectangle<float> (24, 9, 222, 8));

    levels.set (1.0f, 0.0f);
    meter.timerCallback();
    // A level of 1 is 0 dB. On a scale from -72 dB to +6 dB, 78 dB in all, that is 72 / 78, and
    // one tick covers a sixth of the way there. The timer callback is called by hand to count
    // ticks exactly.
    EXPECT_NEAR (meter.getDisplayedLeft(), 72.0f / 78.0f / 6.0f, 1e-5f);

    // Starts at 1 because one tick has run already; the sixth reaches the target.
    for (int i = 1; i < 6; ++i)
        meter.timerCallback();

    EXPECT_NEAR (StereoMeter::fillWidth (meter.getDisplayedLeft(), 222.0f), 222.0f * 72.0f / 78.0f, 1e-3f);
    EXPECT_EQ (meter.getDisplayedRight(), 0.0f);

    const struct
    {
        float level, target;
    } cases[] = { { 0.0f, 0.0f }, { -0.5f, 0.0f }, { 0.000251189f, 0.0f }, { 2.0f, 1.0f }, { 100.0f, 1.0f } };

    // Zero and negative levels have no decibel value and give 0. 0.000251189 is -72 dB, the bottom
    // of the scale; 2 is about +6.02 dB and is held at 1, as is 100.
    for (const auto& c : cases)
        EXPECT_NEAR (StereoMeter::levelToTarget (c.level), c.target, 1e-4f) << c.level;

    // A full level in a 300 pixel bar fills 230 and not 300; the meter's own bars of 222 stay
    // below that.
    EXPECT_EQ (StereoMeter::fillWidth (1.0f, 300.0f), 230.0f);
    EXPECT_EQ (StereoMeter::fillWidth (0.0f, 222.0f), 0.0f);
}

TEST_F (BridgeEditor, OpenAppWithNothingInstalledSaysWhereItLooked)
{
    ::unsetenv (DesktopAppLauncher::installPathVariable);
    open();
    content().getOpenAppButton().triggerClick();
    // triggerClick() posts the click, so the alert comes once the message loop runs.
    ASSERT_TRUE (waitFor ([this] { return ! alerts.empty(); }));

    const auto expected = TestEnvironment::home().getChildFile (".local/lib/vorn/Vorn");
    EXPECT_EQ (alerts[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (alerts[0].title, "App Not Found");
    EXPECT_EQ (alerts[0].message, DesktopAppLauncher::notFoundMessage (expected));
}

TEST_F (BridgeEditor, OpenAppStartsTheProgramAndTriesToConnectAtOnce)
{
    // The Bridge dials a port where nothing listened when it was made; the program
    // listens there by the time the button is pressed.
    const auto port = closedPort();
    bridge = makeBridge (port, playHead);
    program = std::make_unique<Program> (PortRange { port, port });
    // Fails here if something else took the port after closedPort() picked it, since the range
    // holds that one port.
    ASSERT_TRUE (program->started);

    const auto folder = TestEnvironment::home().getChildFile ("installed");
    const auto started = TestEnvironment::home().getChildFile ("started");
    folder.createDirectory();
    const auto executable = folder.getChildFile ("Vorn");
    // The program to launch is a shell script that makes a file, so the file's existence proves
    // the launch. The line ending is given as a bare line feed because a carriage return after
    // "/bin/sh" would become part of the interpreter's name.
    executable.replaceWithText ("#!/bin/sh\ntouch '" + started.getFullPathName() + "'\n", false, false, "\n");
    ::chmod (executable.getFullPathName().toRawUTF8(), 0755);
    ::setenv (DesktopAppLauncher::installPathVariable, folder.getFullPathName().toRawUTF8(), 1);

    open();
    // Called directly and not through a click, which would need the message loop to run before the
    // checks below.
    content().openDesktopApp();
    ::unsetenv (DesktopAppLauncher::installPathVariable);

    // Connected before the message loop ran once: the press's own attempt, not the
    // client's timer.
    auto& client = static_cast<BridgeDesktopLink*> (bridge->getDesktopAppLink())->getClient();
    EXPECT_TRUE (client.isConnected());
    EXPECT_TRUE (alerts.empty());
    // The script runs in a process of its own, and the processor may learn of the connection later
    // than the client, so both are awaited.
    EXPECT_TRUE (waitFor ([&] { return started.existsAsFile() && bridge->isConnectedToDesktopApp(); }));
}
