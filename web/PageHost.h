#pragma once

#include <juce_graphics/juce_graphics.h>

/** The web-view component as the page-request handler sees it: the owner of the
    handler, which shows the page and has senders of its own through its own view.

    Threading: message thread only.
*/
class PageHost
{
public:
    virtual ~PageHost() = default;

    /** Sends an event whose data is a text through the component's own view; does
        nothing when that view has no loaded browser. */
    virtual void sendStringEventToWeb (const juce::String& eventType, const juce::String& data) = 0;

    /** The component's current size, which the page fills. */
    virtual juce::Point<int> getPageSize() const = 0;

    /** The page's design size and the largest zoom the editor allows: together the
        largest editor size the page may ask for. */
    virtual juce::Point<int> getBaseSize() const = 0;
    virtual float getMaximumPageZoom() const = 0;

    /** Stores the page's zoom (1 = design size) and has the editor apply it later,
        looking the editor up when that runs. */
    virtual void setZoom (double zoom) = 0;

    /** Loads the catalogue page again in the component's view (nothing while that
        view is dead). */
    virtual void reloadWebView() = 0;

    /** Starts the system's drag of one file out of the program, offered as a copy:
        the receiver never moves it out of the user's library. */
    virtual void simulateDragAndDrop (const juce::String& filePath) = 0;
};
