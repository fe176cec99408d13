#include "standalone/DragStrip.h"

#include "platform/WindowCaption.h"

#include <cmath>

namespace
{
// A press that moves less than this is still a click (and may become a double click).
constexpr int dragThreshold = 3;

double readProperty (const juce::Component& window, const juce::Identifier& name)
{
    const auto value = (double) window.getProperties()[name];
    return std::isfinite (value) ? value : 0.0;
}
} // namespace

const juce::Identifier DragStrip::heightProperty { "winDragStripHeight" };
const juce::Identifier DragStrip::leftInsetProperty { "winTitlebarLeftInset" };
const juce::Identifier DragStrip::rightInsetProperty { "winTitlebarRightInset" };

void DragStrip::setProperties (juce::Component& window, double height, double leftInset, double rightInset)
{
    auto& properties = window.getProperties();
    properties.set (heightProperty, height);
    properties.set (leftInsetProperty, leftInset);
    properties.set (rightInsetProperty, rightInset);
}

bool DragStrip::contains (const juce::Component& window, juce::Point<float> position)
{
    if (! window.getProperties().contains (heightProperty))
        return false;

    const auto height = readProperty (window, heightProperty);
    const auto left = readProperty (window, leftInsetProperty);
    const auto right = (double) window.getWidth() - readProperty (window, rightInsetProperty);
    const auto x = (double) position.x, y = (double) position.y;

    return y >= 0.0 && y < height && x >= left && x < right;
}

DragStrip::DragStrip (juce::ResizableWindow& w) : window (w)
{
    // The strip does the moving; the window's own drag would move it a second time.
    window.setDraggable (false);
    window.addMouseListener (this, true);
}

DragStrip::~DragStrip()
{
    window.removeMouseListener (this);
}

bool DragStrip::startsInStrip (const juce::MouseEvent& e) const
{
    return e.mods.isLeftButtonDown() && contains (window, e.getEventRelativeTo (&window).mouseDownPosition);
}

void DragStrip::mouseDown (const juce::MouseEvent& e)
{
    move = Move::none;

    if (! startsInStrip (e) || isMaximised())
        return;

    move = Move::pending;
    pressedWindowPosition = window.getPosition();
    pressedScreenPosition = e.getScreenPosition();
}

void DragStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (move == Move::pending && e.getDistanceFromDragStart() >= dragThreshold)
    {
        // The window manager follows the pointer from here (the release goes to it),
        // keeping the point that was pressed under the pointer, as the move by itself does.
        auto* peer = window.getPeer();
        const auto pressed = e.getEventRelativeTo (&window).getMouseDownScreenPosition();
        const auto screen = juce::Desktop::getInstance().getDisplays().logicalToPhysical (pressed);

        move = peer != nullptr && WindowCaption::beginWindowManagerMove (peer->getNativeHandle(), screen, 1)
                   ? Move::byWindowManager
                   : Move::bySelf;

        if (move == Move::byWindowManager)
            releaseMouseAfterHandOver();
    }

    // From the events' own screen positions, which the window's moves leave alone.
    if (move == Move::bySelf)
        window.setTopLeftPosition (pressedWindowPosition + e.getScreenPosition() - pressedScreenPosition);
}

void DragStrip::releaseMouseAfterHandOver()
{
    // The release goes to the window manager, so the framework would go on believing
    // the button is down, and take the next click for the end of this one. Once this
    // event is done with, it is told the button is up.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (&window)]
    {
        auto* peer = safe != nullptr ? safe->getPeer() : nullptr;

        if (peer == nullptr || ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            return;

        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
        const auto position = peer->globalToLocal (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys::currentModifiers, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    });
}

void DragStrip::mouseUp (const juce::MouseEvent&)
{
    move = Move::none;
}

void DragStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A third click of the same run is not a second double click.
    if (e.getNumberOfClicks() != 2 || ! contains (window, e.getEventRelativeTo (&window).position))
        return;

    move = Move::none;
    toggleMaximised();
}

void DragStrip::toggleMaximised()
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    // A window manager maximises as it does from its own caption; the window follows
    // the sizes it gets.
    if (auto* native = peer->getNativeHandle(); WindowCaption::windowManagerRuns())
    {
        WindowCaption::setMaximised (native, ! WindowCaption::isMaximised (native));
        boundsBeforeMaximising.reset();
        return;
    }

    // Without one nobody answers that request: the window fills the user area of its
    // display itself, and goes back to where it was.
    if (boundsBeforeMaximising.has_value())
    {
        window.setBounds (*boundsBeforeMaximising);
        boundsBeforeMaximising.reset();
        return;
    }

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds()))
    {
        boundsBeforeMaximising = window.getBounds();
        window.setBounds (display->userArea);
    }
}

bool DragStrip::isMaximised() const
{
    if (auto* peer = window.getPeer(); peer != nullptr && WindowCaption::windowManagerRuns())
        return WindowCaption::isMaximised (peer->getNativeHandle());

    return boundsBeforeMaximising.has_value();
}
