#pragma once

#include <juce_core/juce_core.h>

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
};
