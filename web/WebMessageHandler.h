#pragma once

#include "processor/LifetimeToken.h"
#include "web/PageValue.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class PageEventTarget;
class PageHost;
class PluvexAudioProcessor;

/** The native end of the page protocol.

    The catalogue page calls its bound function sendMessageToPlugin with one message
    {eventType, data}; eventType names a request ("Plugin::playMP3"). The handler finds
    the request's handler in its table of 42 requests and runs it with the data. A
    standard exception that escapes a handler is sent back to the page as
    "Web::onError" with the exception's text; a name with no handler as "Unknown
    message type: " and the name. In the standalone program with a Bridge plug-in
    connected, the playback requests are also forwarded to the Bridge once their
    local handler has returned without throwing.

    Events go to the page as window.receiveMessageFromPlugin({eventType, data}) in
    the processor's current web view; while that view has no native window they are
    dropped (see ProcessorViewEventTarget).

    Threading: message thread, except sendRenderMessage and sendProgressMessage,
    which any thread may call while the handler exists. Sends from other threads are
    posted to the message thread and dropped there if the handler has gone meanwhile.
*/
class WebMessageHandler
{
public:
    /** Runs one request with its data (an absent value when the message had none). */
    using Handler = std::function<void (const PageValue& data)>;

    struct HandlerEntry
    {
        std::string name;
        Handler handler;
    };

    /** Events go to the processor's current web view. */
    WebMessageHandler (PluvexAudioProcessor& processor, PageHost& component);

    /** Events go to `events` instead (tests give a recording stand-in). */
    WebMessageHandler (PluvexAudioProcessor& processor, PageHost& component,
                       std::shared_ptr<PageEventTarget> events);

    ~WebMessageHandler();

    //==============================================================================
    /** The page entry: the arguments of one call of sendMessageToPlugin as a JSON
        array. Calls whose first argument is not an object are ignored. Anything thrown
        on the way, of any type, is reported through the component's own sender as
        "Web::onError" with "Error processing message from client: " and its text.
        Returns the JSON of the call's result: empty (null). Message thread. */
    std::string handlePageCall (const std::string& argumentsJSON);

    /** Dispatches one message (an object with "eventType" and "data"). A message
        without a text "eventType" is ignored without a report. Message thread. */
    void handleMessage (const PageValue& message);

    //==============================================================================
    /** Senders through the processor's current view. Message thread. */
    void sendEventToWeb (const juce::String& eventType, const juce::var& data);
    void sendStringEventToWeb (const juce::String& eventType, const juce::String& data);
    void sendError (const juce::String& message);

    /** "Web::onRenderProgress" / "Web::onModifiedWAVProgress" with {id, progress}.
        On the message thread they send at once, from any other thread they post the
        send to it. Any thread. */
    void sendRenderMessage (const juce::String& id, float progress);
    void sendProgressMessage (const juce::String& id, float progress);

    //==============================================================================
    /** True when a Bridge is connected and the request is one of the 14 forwarded
        playback requests. Message thread. */
    bool shouldForwardToBridge (const std::string& name) const;

    /** Hands the request to the processor's Bridge routing, in the standalone program
        only. A failure there is swallowed: the request has already run locally, and
        running it again would play or pre-fetch twice. Message thread. */
    void tryForwardToBridge (const std::string& name, const PageValue& data);

    /** The twelve key names, "A" to "G#". Any thread. */
    static const juce::StringArray& getKeyNames();

protected:
    /** Replaces the handler of a registered request. Only tests of the dispatcher use
        it; otherwise the table does not change after construction. Message thread. */
    void replaceHandler (const std::string& name, Handler handler);

private:
    void registerHandlers();
    void reportEntryError (const juce::String& text);
    void sendIdAndProgress (const char* eventType, const juce::String& id, float progress);
    void sendIdAndProgressFromAnyThread (const char* eventType, const juce::String& id, float progress);

    std::unordered_map<std::string, Handler> handlers;
    PluvexAudioProcessor& processor;
    PageHost& component;
    std::shared_ptr<PageEventTarget> events;

    // Guards sends posted from other threads against the handler going first.
    LifetimeToken lifetime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebMessageHandler)
};
