#include "web/PageEvent.h"

juce::String PageEvent::toJSON (const juce::String& eventType, const juce::var& data)
{
    auto event = juce::DynamicObject::Ptr (new juce::DynamicObject());
    event->setProperty ("eventType", eventType);
    event->setProperty ("data", data);
    return juce::JSON::toString (juce::var (event.get()), true, 15);
}

juce::String PageEvent::toScript (const juce::String& eventType, const juce::var& data)
{
    return "window.receiveMessageFromPlugin(" + toJSON (eventType, data) + ")";
}
