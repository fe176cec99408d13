#include "framework/ButtonAttachment.h"

namespace pluvex
{
ButtonAttachment::ButtonAttachment (ParameterManager& manager, const juce::String& id, juce::Button& b)
    : button (b),
      attachment (manager, id, [this] (float value) { applyToButton (value); })
{
    button.addListener (this);
    attachment.sendInitialUpdate();
}

ButtonAttachment::~ButtonAttachment()
{
    button.removeListener (this);
}

void ButtonAttachment::applyToButton (float value)
{
    button.setToggleState (value > 0.5f, juce::sendNotificationSync);
}

void ButtonAttachment::buttonClicked (juce::Button*)
{
    if (! attachment.isMovingControl())
        attachment.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}

} // namespace pluvex
