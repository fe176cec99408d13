#include "processor/ProcessorWebView.h"

#include "framework/CatalogueAddress.h"

#include <juce_events/juce_events.h>

ProcessorWebView::ProcessorWebView (bool isStandalone) : standalone (isStandalone) {}

ProcessorWebView::~ProcessorWebView()
{
    component.reset();
    view.reset();
}

WebView::Options ProcessorWebView::makeOptions (bool isStandalone)
{
    WebView::Options options;
    options.enableDebugMode = false;
    options.customUserAgent = isStandalone ? "Vorn/Standalone" : "Vorn/Plugin";
    options.trustedOrigin = CatalogueAddress::getOrigin().toStdString();
    return options;
}

std::string ProcessorWebView::userAgentScript (bool isStandalone)
{
    return isStandalone ? "window.vornUserAgent = 'Vorn/Standalone';window.vornAppType = 'standalone';"
                        : "window.vornUserAgent = 'Vorn/Plugin';window.vornAppType = 'plugin';";
}

std::shared_ptr<WebView> ProcessorWebView::createWebView()
{
    JUCE_ASSERT_MESSAGE_THREAD
    view.reset();
    view = std::make_shared<WebView> (makeOptions (standalone));

    if (view->isRunning())
    {
        view->addInitScript (userAgentScript (standalone));
        return view;
    }

    view.reset();
    return {};
}

std::shared_ptr<WebView> ProcessorWebView::getOrCreateWebView()
{
    return isAlive() ? view : createWebView();
}

bool ProcessorWebView::isAlive() const
{
    return view != nullptr && view->isRunning();
}

void ProcessorWebView::setComponent (std::shared_ptr<WebGUIComponent> newComponent)
{
    component = std::move (newComponent);
}

void ProcessorWebView::validateWebViewAsync (std::function<void (bool)> report)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isAlive())
        return report (false);

    auto shared = std::make_shared<std::function<void (bool)>> (std::move (report));

    const auto started = view->evaluateJavascript ("true", [shared] (const std::string& error, const std::string& result)
    {
        (*shared) (error.empty() && result == "true");
    });

    if (! started)
        (*shared) (false);
}
