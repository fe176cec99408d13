#pragma once

#include <juce_core/juce_core.h>

/** Where the page-request handler's events are evaluated: normally the page in the
    processor's current web view (ProcessorViewEventTarget).

    Threading: message thread only.
*/
class PageEventTarget
{
public:
    virtual ~PageEventTarget() = default;

    /** Evaluates the script in the page without waiting for its result. False when
        there is no live page to take it; the event is then dropped. */
    virtual bool evaluateInPage (const juce::String& script) = 0;
};
