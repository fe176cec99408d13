#include "web/WebGUIComponent.h"

#include "processor/PluvexAudioProcessor.h"
#include "framework/CatalogueAddress.h"
#include "web/PageEvent.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "web/StartupScript.h"
#include "web/WebMessageHandler.h"

#include <array>
#include <charconv>

namespace
{
constexpr int tickPeriodMs = 10;
constexpr int ticksPerLifeCheck = 1000;

// A page that never finishes loading must not make the held events grow without bound.
constexpr std::size_t maxHeldEvents = 256;

constexpr const char* pageFunction = "sendMessageToPlugin";
} // namespace

//==============================================================================
WebGUIComponent::WebGUIComponent (PluvexAudioProcessor& p)
    : processor (p)
{
    JUCE_ASSERT_MESSAGE_THREAD

    adopt (std::make_shared<WebView> (ProcessorWebView::makeOptions (processor.isStandalone())));
    messageHandler = std::make_unique<WebMessageHandler> (processor, *this);
    setupBindings();
    showNativeWindow();
    processor.getSharedWebView().setWebView (webView);

    const auto resolution = readResolution();

    if (webView->getNativeWindow() != 0)
        webView->addInitScript (buildInitScript (resolution / 100.0, processor.isStandalone()));

    startNavigation (getSiteURL());
    zoomFactor = resolution != 0 ? resolution / 100.0 : 1.0;
    postEditorZoom();
    sendScale();
    startTimer (tickPeriodMs);
}

WebGUIComponent::~WebGUIComponent()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (webView != nullptr)
    {
        webView->unbind (pageFunction);
        webView->setPageLoadedCallback ({});
    }

    nativeWindow.reset();
    messageHandler.reset();
    webView.reset();
    stopTimer();
    masterReference.clear();
}

//==============================================================================
std::string WebGUIComponent::buildInitScript (double zoom, bool standalone)
{
    return StartupScript::globals (zoom, standalone) + StartupScript::pageBehaviour();
}

juce::String WebGUIComponent::getSiteURL()
{
    return CatalogueAddress::get();
}

void WebGUIComponent::setupBindings()
{
    if (webView == nullptr)
        return;

    webView->bind (pageFunction, [this] (const std::string& arguments)
    {
        return onSendMessageToPlugin (arguments);
    });
}

std::string WebGUIComponent::onSendMessageToPlugin (const std::string& argumentsJSON)
{
    return messageHandler->handlePageCall (argumentsJSON);
}

//==============================================================================
juce::String WebGUIComponent::scaleText (float scale)
{
    std::array<char, 64> buffer {};
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), scale,
                                       std::chars_format::general, 6);
    return juce::String (buffer.data(), (size_t) (result.ptr - buffer.data()));
}

void WebGUIComponent::sendEventToWeb (const juce::String& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_THREAD
    deliver (PageEvent::toScript (eventType, data));
}

void WebGUIComponent::sendStringEventToWeb (const juce::String& eventType, const juce::String& data)
{
    sendEventToWeb (eventType, juce::var (data));
}

void WebGUIComponent::sendError (const juce::String& text)
{
    sendStringEventToWeb ("Web::onError", text);
}

void WebGUIComponent::deliver (const juce::String& script)
{
    if (webView == nullptr || webView->getNativeWindow() == 0)
        return;

    if (loading)
    {
        if (held.size() < maxHeldEvents)
            held.push_back (script);

        return;
    }

    webView->evaluateJavascript (script.toStdString());
}

//==============================================================================
void WebGUIComponent::navigate (const juce::String& address)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (webView != nullptr && webView->getNativeWindow() != 0)
        startNavigation (address);
}

void WebGUIComponent::reloadWebView()
{
    navigate (getSiteURL());
}

void WebGUIComponent::startNavigation (const juce::String& address)
{
    if (webView != nullptr && webView->navigate (address.toStdString()))
        loading = true;
}

void WebGUIComponent::pageLoaded()
{
    loading = false;
    auto waiting = std::move (held);
    held.clear();

    for (auto& script : waiting)
        if (webView != nullptr && webView->getNativeWindow() != 0)
            webView->evaluateJavascript (script.toStdString());
}

//==============================================================================
void WebGUIComponent::setZoom (double zoom)
{
    JUCE_ASSERT_MESSAGE_THREAD
    zoomFactor = zoom;
    postEditorZoom();
}

void WebGUIComponent::postEditorZoom()
{
    juce::MessageManager::callAsync ([safe = juce::WeakReference<WebGUIComponent> (this)]
    {
        if (safe == nullptr)
            return;

        if (auto* editor = dynamic_cast<PluvexAudioProcessorEditor*> (safe->processor.getActiveEditor()))
            editor->applyZoom ((float) safe->zoomFactor);
    });
}

void WebGUIComponent::simulateDragAndDrop (const juce::String& filePath)
{
    JUCE_ASSERT_MESSAGE_THREAD
    performExternalDragDropOfFiles ({ filePath }, true, this, nullptr);
}

//==============================================================================
void WebGUIComponent::timerCallback()
{
    if (++tickCounter >= ticksPerLifeCheck)
    {
        tickCounter = 0;
        validateAndRecoverWebView();
    }
}

void WebGUIComponent::validateAndRecoverWebView()
{
    JUCE_ASSERT_MESSAGE_THREAD

    processor.validateWebViewAsync ([safe = juce::WeakReference<WebGUIComponent> (this)] (bool alive)
    {
        juce::MessageManager::callAsync ([safe, alive]
        {
            if (safe != nullptr)
                safe->recoverWebView (alive);
        });
    });
}

void WebGUIComponent::recoverWebView (bool alive)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (alive)
        return;

    auto replacement = processor.createWebView();

    if (replacement == nullptr)
        return; // the old view stays; the next life check tries again

    if (webView != nullptr)
    {
        webView->unbind (pageFunction);
        webView->setPageLoadedCallback ({});
    }

    adopt (std::move (replacement));
    setupBindings();
    showNativeWindow();

    // The script goes in before the navigation, so the first document gets it too.
    const auto resolution = readResolution();
    webView->addInitScript (buildInitScript (resolution / 100.0, processor.isStandalone()));
    startNavigation (getSiteURL());

    zoomFactor = resolution != 0 ? resolution / 100.0 : 1.0;
    postEditorZoom();
    sendScale();
}

//==============================================================================
void WebGUIComponent::adopt (std::shared_ptr<WebView> view)
{
    webView = std::move (view);
    loading = false;
    held.clear();

    webView->setPageLoadedCallback ([safe = juce::WeakReference<WebGUIComponent> (this)] (const std::string&)
    {
        if (safe != nullptr)
            safe->pageLoaded();
    });
}

void WebGUIComponent::showNativeWindow()
{
    nativeWindow.reset();

    if (webView == nullptr || webView->getNativeWindow() == 0)
        return;

    nativeWindow = std::make_unique<juce::XEmbedComponent> (webView->getNativeWindow(), true, false);
    addAndMakeVisible (*nativeWindow);
    resized();
}

void WebGUIComponent::resized()
{
    if (nativeWindow != nullptr)
        nativeWindow->setBounds (getLocalBounds());
}

int WebGUIComponent::readResolution()
{
    return (int) processor.getPreferences().getValueOrDefault ("resolution", 100);
}

void WebGUIComponent::sendScale()
{
    const auto scale = (float) processor.getParameterManager().getState().getProperty ("scale_fac_id", 0.5);
    sendStringEventToWeb ("Web::setScale", scaleText (scale));
}
