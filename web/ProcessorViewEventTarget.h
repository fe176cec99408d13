#pragma once

#include "web/PageEventTarget.h"

class ProcessorWebView;

/** Events go to the processor's current web view while it runs (shown or not) and are
    dropped otherwise. It never makes a view: one made here would never be shown, bound
    or navigated, and would make the component's life check find a dead page "alive".
    Replacing a dead view is the life check's job.

    Threading: message thread only.
*/
class ProcessorViewEventTarget : public PageEventTarget
{
public:
    explicit ProcessorViewEventTarget (ProcessorWebView& views) : processorViews (views) {}

    bool evaluateInPage (const juce::String& script) override;

private:
    ProcessorWebView& processorViews;
};
