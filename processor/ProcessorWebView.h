#pragma once

#include "platform/WebView.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

class WebGUIComponent;

/** The processor's share of the catalogue page's web view and of the component that
    shows it. Creating a view and loading the page is slow, so both live as long as the
    processor, not the editor: the page survives closing and reopening the editor.

    The view is alive when it is set and its helper runs (the view's window may still
    be on its way: calls made meanwhile are carried out once it is there).

    Threading: message thread only; the probe reports later on the message thread.
*/
class ProcessorWebView
{
public:
    explicit ProcessorWebView (bool standalone);

    /** Releases the component first (it still talks to the view while it goes). */
    ~ProcessorWebView();

    /** The options every view of the product is made with: the user agent that tells
        the page which kind of program it runs in, and the catalogue's origin as the
        only trusted one. */
    static WebView::Options makeOptions (bool standalone);

    /** The script that gives every document the program kind (vornUserAgent, vornAppType). */
    static std::string userAgentScript (bool standalone);

    /** Replaces the view with a new one carrying the user-agent script and returns it;
        nothing (and no view kept) when none can be made. The component reference is
        kept: dropping it here could destroy the component while it recovers. */
    std::shared_ptr<WebView> createWebView();

    /** The current view when alive, otherwise a new one. */
    std::shared_ptr<WebView> getOrCreateWebView();

    std::shared_ptr<WebView> getWebView() const { return view; }
    bool isAlive() const;

    void setWebView (std::shared_ptr<WebView> newView) { view = std::move (newView); }
    void setComponent (std::shared_ptr<WebGUIComponent> newComponent);
    std::shared_ptr<WebGUIComponent> getComponent() const { return component; }

    /** Reports whether the view still runs scripts: false at once when it is not alive
        or the probe cannot start, else later, true only when "true" evaluates to true. */
    void validateWebViewAsync (std::function<void (bool)> report);

private:
    const bool standalone;
    std::shared_ptr<WebView> view;
    std::shared_ptr<WebGUIComponent> component;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorWebView)
};
