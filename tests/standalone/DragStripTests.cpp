#include "standalone/DragStrip.h"

#include "tests/support/DisplayProbe.h"
#include "tests/support/FakePointer.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WebViewTestSupport.h"
#include "tests/support/WindowManagerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

TEST (DragStrip, OnlyAWindowThatSetsTheStripHasOneAndItKeepsClearOfTheInsets)
{
    juce::Component window, plain, heightOnly;

    for (auto* c : { &window, &plain, &heightOnly })
        c->setSize (400, 300);

    DragStrip::setProperties (window, 25.0, 8.0, 72.0);
    heightOnly.getProperties().set (DragStrip::heightProperty, 25.0);

    struct Case { juce::Component* window; float x, y; bool inStrip; const char* what; };

    const Case cases[] = {
        { &window, 10.0f, 5.0f, true, "inside" },
        { &window, 8.0f, 0.0f, true, "the left inset's edge and the top row" },
        { &window, 7.9f, 5.0f, false, "in the left inset" },
        { &window, 327.9f, 24.9f, true, "just before the right inset, in the last row" },
        { &window, 328.0f, 5.0f, false, "the right inset's edge" },
        { &window, 350.0f, 5.0f, false, "in the right inset (50 before the edge)" },
        { &window, 10.0f, 25.0f, false, "the row below the strip" },
        { &window, 10.0f, 30.0f, false, "below the strip" },
        { &window, 10.0f, -1.0f, false, "above the window" },
        { &plain, 10.0f, 5.0f, false, "a window that sets nothing (a dialog)" },
        { &heightOnly, 0.0f, 0.0f, true, "only a height: no insets" },
        { &heightOnly, 399.5f, 24.0f, true, "only a height, the far corner" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DragStrip::contains (*c.window, { c.x, c.y }), c.inStrip) << c.what;
}

namespace
{
/** What the framework delivers to the window's child, so a test waits until the
    program has seen each step of the pointer. */
struct PointerRecorder : public juce::MouseListener
{
    void mouseMove (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseDrag (const juce::MouseEvent& e) override { last = e.getScreenPosition(); ++drags; }
    void mouseDown (const juce::MouseEvent& e) override { last = e.getScreenPosition(); ++downs; }
    void mouseUp (const juce::MouseEvent&) override { ++ups; }

    juce::Point<int> last;
    int downs = 0, drags = 0, ups = 0;
};

/** A window with the program's strip over a child that the framework draws. */
struct StripWindow
{
    StripWindow()
    {
        content.setSize (400, 300);
        content.addMouseListener (&recorder, false);
        window.setUsingNativeTitleBar (true);
        window.setResizable (true, false); // as the program's window: it may be maximised
        window.setContentNonOwned (&content, true);
        DragStrip::setProperties (window, 25.0, 8.0, 72.0);
        strip = std::make_unique<DragStrip> (window);
        // Its one native window is made at its final size, as the program's window is:
        // a window manager may answer a resize of a window it has not framed yet late,
        // with the window's first size.
        window.setTopLeftPosition (300, 200);
        window.addToDesktop();
        window.setVisible (true);

        // The framework's X requests go out when it next waits for an answer from the
        // server; nothing else in this bare window asks for one.
        juce::Desktop::getMousePosition();
    }

    ~StripWindow()
    {
        strip.reset();
        content.removeMouseListener (&recorder);
        window.clearContentComponent();
    }

    /** The mouse as the framework reports it from the system, at a point of the screen,
        `ms` milliseconds into the test's own clock. */
    void mouse (juce::Point<int> at, bool down, juce::int64 ms)
    {
        auto* peer = window.getPeer();
        const auto buttons = down ? juce::ModifierKeys::leftButtonModifier : 0;
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (at.toFloat()),
                                juce::ModifierKeys::currentModifiers, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, startMs + ms);
    }

    void drag (juce::Point<int> from, juce::Point<int> to, juce::int64& ms)
    {
        mouse (from, false, ms += 10);
        mouse (from, true, ms += 10);

        for (int step = 1; step <= 10; ++step)
            mouse (from + (to - from) * step / 10, true, ms += 10);

        mouse (to, false, ms += 10);
    }

    /** Where the window really is on the display (a window manager that moves it tells
        the program only when the move ends). */
    juce::Point<int> placeOnDisplay (DisplayProbe& probe)
    {
        const auto box = probe.clientBox ((unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle()));
        return box.has_value() ? juce::Point<int> (box->x, box->y) : juce::Point<int> (-1, -1);
    }

    juce::Component content;
    PointerRecorder recorder;
    juce::DocumentWindow window { "Strip", juce::Colours::black, 0, false };
    std::unique_ptr<DragStrip> strip;
    const juce::int64 startMs = juce::Time::currentTimeMillis();
};
} // namespace

TEST (DragStrip, WithoutAWindowManagerTheStripMovesTheWindowItselfAndADoubleClickMaximisesIt)
{
    VORN_SKIP_WITHOUT_DISPLAY();
    StripWindow s;
    auto& window = s.window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing(); }));
    juce::int64 ms = 0;

    // Below the strip the child gets the drag, and nothing moves.
    const auto start = window.getScreenPosition();
    s.drag (start + juce::Point<int> (20, 40), start + juce::Point<int> (120, 90), ms);
    EXPECT_GT (s.recorder.drags, 0);
    EXPECT_EQ (window.getScreenPosition(), start);

    // In the strip the window follows the pointer.
    s.drag (start + juce::Point<int> (20, 10), start + juce::Point<int> (120, 60), ms);
    EXPECT_EQ (window.getScreenPosition(), start + juce::Point<int> (100, 50));

    // A double click in the strip fills the display's user area; another one restores
    // the window. A third click in the same run of clicks changes nothing.
    const auto bounds = window.getBounds();
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds)->userArea;
    const auto inStrip = window.getScreenPosition() + juce::Point<int> (200, 10);

    for (int click = 0; click < 3; ++click)
    {
        s.mouse (inStrip, true, ms += 50);
        s.mouse (inStrip, false, ms += 50);
    }

    EXPECT_TRUE (s.strip->isMaximised());
    EXPECT_EQ (window.getBounds(), area);

    ms += 1000; // past the double-click time: a new run of clicks
    const auto inMaximisedStrip = window.getScreenPosition() + juce::Point<int> (300, 10);

    for (int click = 0; click < 2; ++click)
    {
        s.mouse (inMaximisedStrip, true, ms += 50);
        s.mouse (inMaximisedStrip, false, ms += 50);
    }

    EXPECT_FALSE (s.strip->isMaximised());
    EXPECT_EQ (window.getBounds(), bounds);
}

// A real pointer and a window manager on the shared display: the suite runs alone.
// The pointer is the system's (its presses and releases reach the window manager too),
// as a user's drag on the strip is.
TEST (DragStripPointerTest, WithAWindowManagerTheStripHandsTheMoveToItAndADoubleClickMaximises)
{
    VORN_SKIP_WITHOUT_DISPLAY();
    FakePointer pointer;
    ASSERT_TRUE (pointer.isAvailable());
    DisplayProbe probe;
    WindowManagerProcess windowManager (std::getenv ("DISPLAY"), probe,
                                        TestEnvironment::home().getChildFile ("openbox.log").getFullPathName().toStdString());
    ASSERT_TRUE (windowManager.isRunning());

    StripWindow s;
    auto& window = s.window;
    const auto native = (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle());
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // Framed, and the program knows the frame.
        const auto frame = window.getPeer()->getFrameSizeIfPresent();
        return probe.frameExtents (native).has_value() && frame && frame->getTopAndBottom() > 0;
    }));

    // The window manager may still be placing the window as it was asked to before it
    // had framed it; asked again now, it puts the window itself (not its frame) there.
    const juce::Point<int> start (350, 260);
    window.setTopLeftPosition (start);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return s.placeOnDisplay (probe) == start && window.getScreenPosition() == start; }))
        << s.placeOnDisplay (probe).toString();

    // Pressed in the strip and dragged past its threshold, the window is handed to the
    // window manager, which then follows the pointer (keeping the point pressed under
    // it) until the button is released.
    const auto pressed = start + juce::Point<int> (20, 10);
    pointer.moveTo (pressed.x, pressed.y);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return s.recorder.last == pressed; }));
    pointer.press();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return s.recorder.downs == 1; }));
    pointer.moveTo (pressed.x + 10, pressed.y + 5);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return s.recorder.drags > 0; }));

    // The window manager moves what the pointer does once it has taken the pointer:
    // the motion is repeated until it has.
    const auto target = start + juce::Point<int> (100, 50);

    for (int attempt = 0; attempt < 20 && s.placeOnDisplay (probe) != target; ++attempt)
    {
        pointer.moveTo (pressed.x + 101, pressed.y + 50);
        pointer.moveTo (pressed.x + 100, pressed.y + 50);
        runMessageLoopUntil ([&] { return s.placeOnDisplay (probe) == target; }, 500);
    }

    EXPECT_EQ (s.placeOnDisplay (probe), target) << "from " << start.toString();
    pointer.release();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.getScreenPosition() == target; }))
        << window.getScreenPosition().toString();

    // The release went to the window manager: the program is told the button is up,
    // so it does not take the next press for the end of this one.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return s.recorder.ups == 1; }));
    EXPECT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());

    // A double click in the strip has the window manager maximise the window, frame and
    // all, over the display (which has no panels); another one gives it its size back.
    const auto framedOverDisplay = [&]
    {
        const auto box = s.placeOnDisplay (probe);
        const auto frame = probe.frameExtents (native);
        return frame.has_value() && box == juce::Point<int> (frame->left, frame->top)
            && window.getWidth() + frame->left + frame->right == 1920
            && window.getHeight() + frame->top + frame->bottom == 1080;
    };

    const auto bounds = window.getBounds();
    const auto doubleClick = [&] (juce::Point<int> at)
    {
        const auto downs = s.recorder.downs;
        pointer.moveTo (at.x, at.y);
        pointer.press();
        pointer.release();
        pointer.press();
        pointer.release();
        return runMessageLoopUntil ([&] { return s.recorder.downs == downs + 2 && s.recorder.ups == s.recorder.downs; });
    };

    ASSERT_TRUE (doubleClick (window.getScreenPosition() + juce::Point<int> (200, 10)));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return framedOverDisplay() && window.getWidth() > bounds.getWidth(); }))
        << window.getBounds().toString();
    EXPECT_TRUE (s.strip->isMaximised());

    ASSERT_TRUE (doubleClick (window.getScreenPosition() + juce::Point<int> (300, 10)));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.getBounds() == bounds && s.placeOnDisplay (probe) == bounds.getPosition(); }))
        << window.getBounds().toString() << ", expected " << bounds.toString();
    EXPECT_FALSE (s.strip->isMaximised());
}
