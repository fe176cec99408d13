#include "web/ProcessorViewEventTarget.h"

#include "processor/ProcessorWebView.h"

bool ProcessorViewEventTarget::evaluateInPage (const juce::String& script)
{
    const auto view = processorViews.getWebView();

    if (view == nullptr || ! view->isRunning())
        return false;

    return view->evaluateJavascript (script.toStdString());
}
