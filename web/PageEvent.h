#pragma once

#include <juce_core/juce_core.h>

/** The text of one event for the catalogue page.

    An event is the object {"eventType": name, "data": value}, members in that order,
    written by the framework's JSON writer on one line with at most 15 decimal places,
    and delivered by evaluating window.receiveMessageFromPlugin(<that JSON>) in the
    page. The writer escapes quotes, backslashes, control characters and everything
    outside ASCII (U+2028 included), so the script is plain ASCII.

    Threading: any thread.
*/
class PageEvent
{
public:
    /** The event object as JSON text. */
    static juce::String toJSON (const juce::String& eventType, const juce::var& data);

    /** The script that hands the event to the page. */
    static juce::String toScript (const juce::String& eventType, const juce::var& data);
};
