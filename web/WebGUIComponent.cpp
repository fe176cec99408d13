#include "web/WebGUIComponent.h"

#include "processor/PluvexAudioProcessor.h"
#include "framework/CatalogueAddress.h"
#include "platform/WebViewSocket.h"
#include "web/PageEvent.h"
#include "web/PageZoom.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "web/StartupScript.h"
#include "web/WebMessageHandler.h"

#include "platform/FileRevealer.h"

#include <array>
#include <charconv>

namespace
{
// The life check's period; nothing else runs on a timer here.
constexpr int lifeCheckPeriodMs = 10000;

// A page that never finishes loading must not make the held events grow without bound.
constexpr std::size_t maxHeldEvents = 256;

constexpr const char* pageFunction = "sendMessageToPlugin";

// The start-up script's name in the view: replaced when the zoom changes.
constexpr const char* startupScriptName = "startup";
} // namespace

//==============================================================================
/*  Starts the page the first time the component is on screen with a size: a host that
    builds an editor only to check that it can, and never shows it, starts no view. */
class WebGUIComponent::ShowWatcher : public juce::ComponentMovementWatcher
{
public:
    explicit ShowWatcher (WebGUIComponent& c) : juce::ComponentMovementWatcher (&c), component (c) {}

    void check()
    {
        if (component.isShowing() && ! component.getLocalBounds().isEmpty())
            component.startPage();
    }

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override { check(); }
    void componentPeerChanged() override { check(); }
    void componentVisibilityChanged() override { check(); }

    WebGUIComponent& component;
};

//==============================================================================
WebGUIComponent::WebGUIComponent (PluvexAudioProcessor& p)
    : processor (p)
{
    JUCE_ASSERT_MESSAGE_THREAD

    messageHandler = std::make_unique<WebMessageHandler> (processor, *this);

    // The page and the editor get the one zoom of the stored resolution, so opening
    // never resizes the editor away from its stored size.
    zoomFactor = PageZoom::read (processor.getPreferences());
    postEditorZoom();
    startTimer (lifeCheckPeriodMs);

    showWatcher = std::make_unique<ShowWatcher> (*this);
}

void WebGUIComponent::startPage()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pageStarted)
        return;

    pageStarted = true;
    startTimer (lifeCheckPeriodMs); // the first life check comes a full period after the start
    adopt (std::make_shared<WebView> (ProcessorWebView::makeOptions (processor.isStandalone())));
    showWhyThereIsNoPage();
    setupBindings();
    processor.getSharedWebView().setWebView (webView);

    setStartupScript (PageZoom::read (processor.getPreferences()));
    loadCatalogue(); // the scale goes with the other start-up events once the page has loaded
}

void WebGUIComponent::loadCatalogue()
{
    // An address the user asked for and we refuse is named, with the reason, rather
    // than quietly replaced by a catalogue nobody asked for.
    if (const auto refusal = CatalogueAddress::getRefusal())
    {
        if (webView->showNotice ("This catalogue address is not accepted", refusal->reason.toStdString(),
                                 refusal->address.toStdString()))
            loading = true; // events wait (bounded) for a catalogue; the notice is no page of theirs

        return;
    }

    startNavigation (getSiteURL());
}

WebGUIComponent::~WebGUIComponent()
{
    JUCE_ASSERT_MESSAGE_THREAD

    showWatcher.reset();

    if (webView != nullptr)
        release (*webView);

    socket.reset(); // lets go of the page's window while the view still holds it
    noPageMessage.reset();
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
    deliver (eventType, PageEvent::toScript (eventType, data));
}

void WebGUIComponent::sendStringEventToWeb (const juce::String& eventType, const juce::String& data)
{
    sendEventToWeb (eventType, juce::var (data));
}

void WebGUIComponent::sendError (const juce::String& text)
{
    sendStringEventToWeb ("Web::onError", text);
}

void WebGUIComponent::deliver (const juce::String& eventType, const juce::String& script)
{
    if (webView == nullptr || ! webView->isRunning())
        return;

    if (loading)
    {
        if (held.size() < maxHeldEvents)
            held.push_back ({ eventType, script });

        return;
    }

    webView->evaluateJavascript (script.toStdString());
}

//==============================================================================
void WebGUIComponent::navigate (const juce::String& address)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (webView != nullptr && webView->isRunning())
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

    // Every document starts as the first one did, whoever loaded it (our navigation,
    // a recovery, or the page's own reload). A held event of a kind just sent is
    // older than what was sent, so it is dropped rather than repeated.
    const auto sent = sendStartupEvents();

    for (auto& event : waiting)
        if (! sent.contains (event.eventType) && webView != nullptr && webView->isRunning())
            webView->evaluateJavascript (event.script.toStdString());
}

juce::StringArray WebGUIComponent::sendStartupEvents()
{
    sendScale();
    juce::StringArray sent { "Web::setScale" };

    if (auto* editor = dynamic_cast<PluvexAudioProcessorEditor*> (processor.getActiveEditor()))
        sent.addArray (editor->sendPageStartEvents());

    return sent;
}

//==============================================================================
void WebGUIComponent::setZoom (double zoom)
{
    JUCE_ASSERT_MESSAGE_THREAD
    zoomFactor = zoom;

    // A reload of this view starts with the new zoom, like a view made from now on.
    if (webView != nullptr && webView->isRunning())
        setStartupScript (zoom);

    postEditorZoom();
}

void WebGUIComponent::setStartupScript (double zoom)
{
    webView->setInitScript (startupScriptName, buildInitScript (zoom, processor.isStandalone()));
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

    // The button that drags is held in the page's window, where no JUCE drag runs, so
    // the page's process starts the drag. Either way the file goes as a copy: a move
    // would take it out of the user's library.
    if (webView != nullptr && webView->startFileDrag (FileRevealer::fileURI (juce::File (filePath)).toStdString()))
        return;

    performExternalDragDropOfFiles ({ filePath }, false, this, nullptr);
}

//==============================================================================
void WebGUIComponent::timerCallback()
{
    validateAndRecoverWebView();
}

void WebGUIComponent::validateAndRecoverWebView()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! pageStarted)
        return; // never shown: there is no page to check yet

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

    if (alive || ! pageStarted)
        return;

    auto replacement = processor.createWebView();

    if (replacement == nullptr)
        return; // the old view stays; the next life check tries again

    if (webView != nullptr)
        release (*webView);

    adopt (std::move (replacement));
    showWhyThereIsNoPage();
    setupBindings();

    // The script goes in before the navigation, so the first document gets it too.
    const auto zoom = PageZoom::read (processor.getPreferences());
    setStartupScript (zoom);
    loadCatalogue();

    zoomFactor = zoom;
    postEditorZoom();
}

//==============================================================================
void WebGUIComponent::adopt (std::shared_ptr<WebView> view)
{
    socket.reset(); // the old page's window is let go of before its view can go
    webView = std::move (view);
    loading = false;
    held.clear();

    webView->setPageLoadedCallback ([safe = juce::WeakReference<WebGUIComponent> (this)] (const std::string&)
    {
        if (safe != nullptr)
            safe->pageLoaded();
    });

    // The helper makes the page's window in the socket after the view exists.
    if (webView->isRunning())
    {
        socket = std::make_unique<WebViewSocket> (webView);
        addAndMakeVisible (*socket);
        resized();
    }
}

void WebGUIComponent::release (WebView& view)
{
    view.unbind (pageFunction);
    view.setPageLoadedCallback ({});
}

void WebGUIComponent::showWhyThereIsNoPage()
{
    if (webView != nullptr && webView->hasPlatformImplementation())
    {
        noPageMessage.reset();
        return;
    }

    // Without its helper there is no web view to say anything: the component says it.
    noPageMessage = std::make_unique<juce::Label> ("noPage",
        "The catalogue cannot be shown: the program that displays it is missing.\n\n"
        "It should be this file:\n" + juce::String (WebView::getHelperProgramPath()) + "\n\n"
        "Installing the product again puts it back.");
    noPageMessage->setJustificationType (juce::Justification::centred);
    noPageMessage->setColour (juce::Label::backgroundColourId, juce::Colour (0xff171717));
    noPageMessage->setColour (juce::Label::textColourId, juce::Colour (0xfff3f3f3));
    noPageMessage->setFont (juce::Font (16.0f));
    addAndMakeVisible (*noPageMessage);
    resized();
}

void WebGUIComponent::resized()
{
    if (socket != nullptr)
        socket->setBounds (getLocalBounds());

    if (noPageMessage != nullptr)
        noPageMessage->setBounds (getLocalBounds().reduced (24));
}

void WebGUIComponent::sendScale()
{
    const auto scale = (float) processor.getParameterManager().getState().getProperty ("scale_fac_id", 0.5);
    sendStringEventToWeb ("Web::setScale", scaleText (scale));
}
