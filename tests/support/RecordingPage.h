#pragma once

#include "web/PageEventTarget.h"
#include "web/PageHost.h"

#include <juce_core/juce_core.h>

#include <vector>

/** A stand-in for the catalogue page: records every event that reaches it, through
    the component's own sender (PageHost) or through the processor's view
    (PageEventTarget), in the order they arrive.

    Threading: message thread, like the real page.
*/
class RecordingPage : public PageHost,
                      public PageEventTarget
{
public:
    struct Event
    {
        enum class Route { component, processorView };

        Route route;
        juce::String eventType;
        juce::var data;
    };

    /** While false, the processor's view has no page: events through it are dropped. */
    bool live = true;

    std::vector<Event> events;

    /** Every script evaluated through the processor's view, as sent. */
    juce::StringArray scripts;

    void sendStringEventToWeb (const juce::String& eventType, const juce::String& data) override
    {
        events.push_back ({ Event::Route::component, eventType, data });
    }

    /** What the component reports of its size, and every zoom it was given. */
    juce::Point<int> pageSize { 1200, 800 };
    juce::Point<int> baseSize { 1200, 800 };
    float maximumZoom = 1.5f;
    std::vector<double> zooms;

    juce::Point<int> getPageSize() const override { return pageSize; }
    juce::Point<int> getBaseSize() const override { return baseSize; }
    float getMaximumPageZoom() const override { return maximumZoom; }
    void setZoom (double zoom) override { zooms.push_back (zoom); }

    /** How often the page was asked to load again. */
    int reloads = 0;
    void reloadWebView() override { ++reloads; }

    /** Every file whose drag was started, in order. */
    juce::StringArray drags;
    void simulateDragAndDrop (const juce::String& filePath) override { drags.add (filePath); }

    bool evaluateInPage (const juce::String& script) override
    {
        if (! live)
            return false;

        scripts.add (script);
        events.push_back (parseScript (script));
        return true;
    }

    /** The event inside window.receiveMessageFromPlugin(...), read back as JSON. */
    static Event parseScript (const juce::String& script)
    {
        const juce::String prefix ("window.receiveMessageFromPlugin(");

        if (! script.startsWith (prefix) || ! script.endsWith (")"))
            return { Event::Route::processorView, "<not an event script>", script };

        const auto object = juce::JSON::parse (script.substring (prefix.length(), script.length() - 1));
        return { Event::Route::processorView, object["eventType"].toString(), object["data"] };
    }

    void clear()
    {
        events.clear();
        scripts.clear();
    }
};
