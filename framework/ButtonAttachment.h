#pragma once

#include "framework/ParameterManagerAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace pluvex
{
/** Keeps a button's toggle state and one parameter of a manager in step.

    The button is on when the value is above one half, from the start. A click sets
    the parameter to 1 or 0 as one host gesture. A parameter change toggles the button
    (its click listeners are told, synchronously) without setting the parameter again.

    Threading: message thread only; changes made on other threads arrive through
    ParameterManagerAttachment's poll. The button and the manager must outlive the
    attachment.
*/
class ButtonAttachment : public juce::Button::Listener
{
public:
    /** Throws std::out_of_range for an id that is no parameter of the manager. */
    ButtonAttachment (ParameterManager& manager, const juce::String& id, juce::Button& button);
    ~ButtonAttachment() override;

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

private:
    void applyToButton (float value);

    juce::Button& button;

    // Last: it calls applyToButton, so it starts after and stops before the rest.
    ParameterManagerAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonAttachment)
};

} // namespace pluvex
