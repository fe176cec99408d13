#pragma once

#include "framework/ParameterManagerAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace pluvex
{
/** Keeps a combo box's selection and one parameter of a manager in step.

    The items stand for equal steps over the parameter's range, the first for its start
    and the last for its end: a value selects the item nearest to its position in the
    range, from the start. Choosing an item sets the parameter as one host gesture;
    with fewer than two items that is the range's start. A parameter change selects
    the item without setting the parameter again.

    Threading: message thread only; changes made on other threads arrive through
    ParameterManagerAttachment's poll. The combo box and the manager must outlive the
    attachment.
*/
class ComboBoxAttachment : public juce::ComboBox::Listener
{
public:
    using ParamData = ParameterManager::ParamData;

    /** Throws std::out_of_range for an id that is no parameter of the manager. */
    ComboBoxAttachment (ParameterManager& manager, const juce::String& id, juce::ComboBox& comboBox);
    ~ComboBoxAttachment() override;

    void comboBoxChanged (juce::ComboBox*) override;

private:
    void applyToComboBox (float value);

    juce::ComboBox& comboBox;
    const ParamData description;

    // Last: it calls applyToComboBox, so it starts after and stops before the rest.
    ParameterManagerAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxAttachment)
};

} // namespace pluvex
