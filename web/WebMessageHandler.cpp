#include "web/WebMessageHandler.h"

#include "processor/KeyNames.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/PageEvent.h"
#include "web/PageHost.h"
#include "web/ProcessorViewEventTarget.h"

#include <juce_events/juce_events.h>

#include <unordered_set>

namespace
{
juce::String fromUTF8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
WebMessageHandler::WebMessageHandler (PluvexAudioProcessor& p, PageHost& c)
    : WebMessageHandler (p, c, std::make_shared<ProcessorViewEventTarget> (p.getSharedWebView()))
{
}

WebMessageHandler::WebMessageHandler (PluvexAudioProcessor& p, PageHost& c, std::shared_ptr<PageEventTarget> e)
    : processor (p), component (c), events (std::move (e))
{
    jassert (events != nullptr);
    registerHandlers();
}

WebMessageHandler::~WebMessageHandler()
{
    lifetime.revoke();
}

//==============================================================================
void WebMessageHandler::registerHandlers()
{
    // The bodies of these requests come with the parts of the program they drive;
    // until then each is accepted and does nothing.
    const Handler toCome = [] (const PageValue&) {};

    const HandlerEntry entries[] = {
        { "Plugin::init", [this] (const PageValue&) { component.sendStringEventToWeb ("Web::init", "Hello from C++"); } },
        { "Plugin::playMP3",              toCome },
        { "Plugin::pauseMP3",             toCome },
        { "Plugin::stopMP3",              toCome },
        { "Plugin::seek",                 toCome },
        { "Plugin::setLoop",              toCome },
        { "Plugin::setKey",               toCome },
        { "Plugin::setBPM",               toCome },
        { "Plugin::setTimestretch",       toCome },
        { "Plugin::setPitch",             toCome },
        { "Plugin::setTranspose",         toCome },
        { "Plugin::setVol",               toCome },
        { "Plugin::setDownloadLocation",  toCome },
        { "Plugin::downloadWAV",          toCome },
        { "Plugin::openLink",             toCome },
        { "Plugin::setTheme",             toCome },
        { "Plugin::setDimensions",        toCome },
        { "Plugin::openAudioSettings",    toCome },
        { "Plugin::getPluginState",       toCome },
        { "Plugin::openFolder",           toCome },
        { "Plugin::dragRowSample",        [] (const PageValue&) {} }, // the page sends it; nothing needs doing
        { "Plugin::dragSample",           toCome },
        { "Plugin::renderModifiedWAV",    toCome },
        { "Plugin::syncSounds",           toCome },
        { "Plugin::syncPack",             toCome },
        { "Plugin::getFilePath",          toCome },
        { "Plugin::getSyncedFiles",       toCome },
        { "Plugin::setAutoSync",          toCome },
        { "Plugin::setConnectedToBridge", toCome },
        { "Plugin::getBridgeStatus",      toCome },
        { "Plugin::queryFileList",        toCome },
        { "Plugin::setResolution",        toCome },
        { "Plugin::setReverse",           toCome },
        { "Plugin::fetchMP3s",            toCome },
        { "Plugin::resizeStart",          toCome },
        { "Plugin::resizeDelta",          toCome },
        { "Plugin::beginDragWindow",      toCome },
        { "Plugin::dragWindow",           toCome },
        { "Plugin::endDragWindow",        toCome },
        { "Plugin::resizeEnd",            toCome },
        { "Plugin::setTonality",          toCome },
        { "Plugin::reloadWebView",        toCome },
    };

    static_assert (std::size (entries) == 42);

    for (const auto& entry : entries)
    {
        [[maybe_unused]] const auto inserted = handlers.emplace (entry.name, entry.handler).second;
        jassert (inserted);
    }
}

void WebMessageHandler::replaceHandler (const std::string& name, Handler handler)
{
    const auto found = handlers.find (name);
    jassert (found != handlers.end());

    if (found != handlers.end())
        found->second = std::move (handler);
}

//==============================================================================
std::string WebMessageHandler::handlePageCall (const std::string& argumentsJSON)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Nothing thrown here may reach the web view's callback: it would end the host.
    try
    {
        const auto arguments = PageValue::parse (argumentsJSON);

        if (arguments.isArray() && arguments.size() > 0 && arguments.element (0).isObject())
            handleMessage (arguments.element (0));
    }
    catch (const std::exception& e)
    {
        reportEntryError (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        reportEntryError ("unknown error");
    }

    return {};
}

void WebMessageHandler::reportEntryError (const juce::String& text)
{
    try
    {
        component.sendStringEventToWeb ("Web::onError", "Error processing message from client: " + text);
    }
    catch (...)
    {
    }
}

void WebMessageHandler::handleMessage (const PageValue& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! message.isObject() || ! message["eventType"].isString())
        return;

    const auto& name = message["eventType"].getString();

    try
    {
        const auto& data = message["data"];

        if (const auto found = handlers.find (name); found != handlers.end())
            found->second (data);
        else
            sendError ("Unknown message type: " + fromUTF8 (name));

        if (shouldForwardToBridge (name))
            tryForwardToBridge (name, data);
    }
    catch (const std::exception& e)
    {
        sendError (juce::String::fromUTF8 (e.what()));
    }
}

//==============================================================================
bool WebMessageHandler::shouldForwardToBridge (const std::string& name) const
{
    static const std::unordered_set<std::string> forwarded {
        "Plugin::playMP3", "Plugin::pauseMP3", "Plugin::stopMP3", "Plugin::seek", "Plugin::setLoop",
        "Plugin::setKey", "Plugin::setBPM", "Plugin::setTimestretch", "Plugin::setPitch",
        "Plugin::setTranspose", "Plugin::setVol", "Plugin::setReverse", "Plugin::fetchMP3s",
        "Plugin::setTonality"
    };

    return processor.isBridgeConnected() && forwarded.count (name) > 0;
}

void WebMessageHandler::tryForwardToBridge (const std::string& name, const PageValue& data)
{
    if (! processor.isStandalone())
        return;

    try
    {
        processor.forwardToBridge (fromUTF8 (name), data);
    }
    catch (const std::exception&)
    {
        // Not reported, and not run locally again: the request has already been handled here.
    }
}

const juce::StringArray& WebMessageHandler::getKeyNames()
{
    return KeyNames::all();
}

//==============================================================================
void WebMessageHandler::sendEventToWeb (const juce::String& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_THREAD
    events->evaluateInPage (PageEvent::toScript (eventType, data));
}

void WebMessageHandler::sendStringEventToWeb (const juce::String& eventType, const juce::String& data)
{
    sendEventToWeb (eventType, juce::var (data));
}

void WebMessageHandler::sendError (const juce::String& message)
{
    sendStringEventToWeb ("Web::onError", message);
}

void WebMessageHandler::sendRenderMessage (const juce::String& id, float progress)
{
    sendIdAndProgressFromAnyThread ("Web::onRenderProgress", id, progress);
}

void WebMessageHandler::sendProgressMessage (const juce::String& id, float progress)
{
    sendIdAndProgressFromAnyThread ("Web::onModifiedWAVProgress", id, progress);
}

void WebMessageHandler::sendIdAndProgressFromAnyThread (const char* eventType, const juce::String& id, float progress)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        return sendIdAndProgress (eventType, id, progress);

    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), eventType, id, progress]
    {
        if (const auto scope = alive.enter())
            sendIdAndProgress (eventType, id, progress);
    });
}

void WebMessageHandler::sendIdAndProgress (const char* eventType, const juce::String& id, float progress)
{
    auto data = juce::DynamicObject::Ptr (new juce::DynamicObject());
    data->setProperty ("id", id);
    data->setProperty ("progress", (double) progress);
    sendEventToWeb (eventType, juce::var (data.get()));
}
