#include "standalone/DragStrip.h"
#include "tests/standalone/StandaloneFixture.h"
#include "tests/support/DisplayProbe.h"
#include "web/StandaloneShell.h"

namespace
{
juce::Component* optionsButtonOf (MainWindow& window)
{
    for (auto* child : window.getChildren())
        if (child->getName() == "Options")
            return child;

    return nullptr;
}

unsigned long nativeWindowOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()) : 0;
}

/** A double click at a point of the window, as the framework reports it from the system. */
void doubleClick (juce::Component& window, juce::Point<int> at)
{
    auto* peer = window.getPeer();
    const auto start = juce::Time::currentTimeMillis();

    for (int event = 0; event < 4; ++event)
    {
        const auto down = event % 2 == 0;
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons()
                                                   .withFlags (down ? juce::ModifierKeys::leftButtonModifier : 0);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(),
                                juce::ModifierKeys::currentModifiers, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, start + 50 * event);
    }
}

/** The theme variant hint of the window as the window manager reads it. */
bool waitForThemeVariant (juce::Component& window, const std::string& variant)
{
    DisplayProbe probe;
    return runMessageLoopUntil ([&] { return probe.textProperty (nativeWindowOf (window), "_GTK_THEME_VARIANT") == variant; }, 5000);
}
} // namespace

TEST_F (StandaloneWindowTest, TheFirstShowDarkensTheCaptionAndHidesOptionsOnce)
{
    auto& w = openWindow();
    auto* options = optionsButtonOf (w);
    ASSERT_NE (options, nullptr);
    EXPECT_TRUE (w.isUsingNativeTitleBar());
    EXPECT_EQ (StandaloneShell::getInstance(), &w);
    EXPECT_EQ (w.getBounds().getWidth(), 1120); // the editor alone, without the framework's title bar
    EXPECT_EQ (w.getBounds().getHeight(), 720);

    w.setVisible (true);
    EXPECT_TRUE (w.hasBeenShown());
    EXPECT_FALSE (options->isVisible());
    EXPECT_TRUE (waitForThemeVariant (w, "dark"));

    // The page's theme reaches the program's own window through the editor.
    editor().setDarkMode (false);
    EXPECT_TRUE (waitForThemeVariant (w, "light"));

    // Shown again, the window keeps the caption the page chose and stays without Options.
    w.setVisible (false);
    w.setVisible (true);
    EXPECT_FALSE (options->isVisible());
    EXPECT_TRUE (waitForThemeVariant (w, "light"));

    closeWindow();
    EXPECT_EQ (StandaloneShell::getInstance(), nullptr);
}

TEST_F (StandaloneWindowTest, TheFirstStartCentresTheWindowAndAStoredPositionIsPulledOntoTheDisplay)
{
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const juce::Point<int> size { 1120, 720 };

    struct Case { juce::var x, y; juce::Point<int> expected; const char* what; };

    const Case cases[] = {
        { {}, {}, area.getCentre() - size / 2, "nothing stored" },
        { 100, {}, area.getCentre() - size / 2, "half a position" },
        { 100, 50, { 100, 50 }, "on the display" },
        { -5000, -5000, area.getTopLeft(), "above and left of it" },
        { 5000, 5000, area.getBottomRight() - size, "below and right of it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settings.clear();

        if (! c.x.isVoid())
            settings.setValue ("windowX", c.x);

        if (! c.y.isVoid())
            settings.setValue ("windowY", c.y);

        auto& w = openWindow();
        w.setVisible (true);
        EXPECT_EQ (w.getBounds(), juce::Rectangle<int> (c.expected.x, c.expected.y, size.x, size.y));
        closeWindow();

        // Closed, the window stores where it was.
        EXPECT_EQ (settings.getIntValue ("windowX"), c.expected.x);
        EXPECT_EQ (settings.getIntValue ("windowY"), c.expected.y);
    }
}

TEST_F (StandaloneWindowTest, TheEditorOpensAtTheSizeItHadWhenTheWindowClosed)
{
    auto& first = openWindow();
    first.setVisible (true);
    editor().setSize (1200, 800);
    EXPECT_EQ (first.getBounds().getWidth(), 1200);
    closeWindow();

    auto& second = openWindow();
    EXPECT_EQ (editor().getBounds().getWidth(), 1200);
    EXPECT_EQ (editor().getBounds().getHeight(), 800);
    EXPECT_EQ (second.getBounds().getWidth(), 1200);
    EXPECT_EQ (second.getBounds().getHeight(), 800);

    // Maximised from its strip when it closes, it leaves the size the user chose.
    second.setVisible (true);
    doubleClick (second, { 100, 10 });
    ASSERT_EQ (second.getBounds(), juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
    closeWindow();

    openWindow();
    EXPECT_EQ (editor().getBounds(), juce::Rectangle<int> (0, 0, 1200, 800));
}
