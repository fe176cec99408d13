#pragma once

#include "processor/PluvexAudioProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/RecordingPage.h"
#include "framework/PageValue.h"
#include "web/WebMessageHandler.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/** A real processor and its page-request handler, with the recording page standing in
    for the web view. Requests go in as the page would send them. */
struct RequestFixture
{
    explicit RequestFixture (bool standalone = false)
    {
        processor = standalone ? makeStandaloneProcessor<PluvexAudioProcessor>()
                               : std::make_unique<PluvexAudioProcessor>();

        processor->prepareToPlay (44100.0, 512);
        handler = std::make_unique<WebMessageHandler> (*processor, *page, page);
    }

    ~RequestFixture()
    {
        handler.reset();
        processor.reset();
    }

    /** One request; `dataJSON` empty sends a message without "data". */
    void send (const juce::String& name, const juce::String& dataJSON = {})
    {
        const auto json = dataJSON.isEmpty() ? R"({"eventType": ")" + name + R"("})"
                                             : R"({"eventType": ")" + name + R"(", "data": )" + dataJSON + "}";
        handler->handleMessage (PageValue::parse (json.toStdString()));
    }

    /** The same for generated JSON, which may be megabytes long. */
    void sendRaw (const std::string& name, const std::string& dataJSON)
    {
        const auto json = dataJSON.empty() ? R"({"eventType": ")" + name + R"("})"
                                           : R"({"eventType": ")" + name + R"(", "data": )" + dataJSON + "}";
        handler->handleMessage (PageValue::parse (json));
    }

    std::vector<RecordingPage::Event> eventsOf (const juce::String& type) const
    {
        std::vector<RecordingPage::Event> found;

        for (const auto& e : page->events)
            if (e.eventType == type)
                found.push_back (e);

        return found;
    }

    juce::StringArray errors() const
    {
        juce::StringArray found;

        for (const auto& e : eventsOf ("Web::onError"))
            found.add (e.data.toString());

        return found;
    }

    float value (const char* id) const { return processor->getParameterManager().getValue (id); }
    void setValue (const char* id, float v) { processor->getParameterManager().setValue (id, v); }

    static bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return runMessageLoopUntil (done, timeoutMs);
    }

    static void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::unique_ptr<PluvexAudioProcessor> processor;
    std::unique_ptr<WebMessageHandler> handler;
};
