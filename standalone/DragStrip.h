#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The strip along the top of a window that acts as its caption: dragging in it moves
    the window, a double click in it maximises the window or restores its size (through
    the window manager when one runs; without one the window fills its display's user
    area itself).

    A window has a strip only when it sets the strip's height property; its two inset
    properties (0 when absent) keep the strip clear of the window's corners. Windows
    that set nothing (dialogs, alerts, progress windows) keep their top rows for their
    own controls.

    A drag hands the move to the window manager when one runs that moves windows on
    request, so the move feels like a drag on its own caption (snapping, screen edges);
    otherwise the window moves itself. The strip sees the mouse over the window and
    over every child that the framework draws; a native child window (the embedded
    page) gets its own mouse events, and the page moves the window through its own
    requests there.

    Threading: message thread only.
*/
class DragStrip : private juce::MouseListener
{
public:
    /** The window properties that describe the strip, in logical pixels. */
    static const juce::Identifier heightProperty;
    static const juce::Identifier leftInsetProperty;
    static const juce::Identifier rightInsetProperty;

    /** Gives the window a strip of that height, from leftInset after its left edge up
        to rightInset before its right edge. */
    static void setProperties (juce::Component& window, double height, double leftInset, double rightInset);

    /** Whether `position` (the window's own logical coordinates) lies in the window's
        strip; always false for a window without the height property. */
    static bool contains (const juce::Component& window, juce::Point<float> position);

    /** Listens to the window and all its children. The window must outlive the strip. */
    explicit DragStrip (juce::ResizableWindow& window);
    ~DragStrip() override;

    /** Whether the window is maximised, by the window manager or (without one) by the strip. */
    bool isMaximised() const;

private:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    bool startsInStrip (const juce::MouseEvent&) const;
    void releaseMouseAfterHandOver();
    void toggleMaximised();

    enum class Move { none, pending, byWindowManager, bySelf };

    juce::ResizableWindow& window;
    juce::Point<int> pressedWindowPosition, pressedScreenPosition;
    std::optional<juce::Rectangle<int>> boundsBeforeMaximising;
    Move move = Move::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragStrip)
};
