#include "framework/ComboBoxAttachment.h"

#include <cmath>

namespace pluvex
{
ComboBoxAttachment::ComboBoxAttachment (ParameterManager& manager, const juce::String& id, juce::ComboBox& c)
    : comboBox (c),
      description (manager.getParamData (id)),
      attachment (manager, id, [this] (float value) { applyToComboBox (value); })
{
    comboBox.addListener (this);
    attachment.sendInitialUpdate();
}

ComboBoxAttachment::~ComboBoxAttachment()
{
    comboBox.removeListener (this);
}

void ComboBoxAttachment::applyToComboBox (float value)
{
    const auto numItems = comboBox.getNumItems();

    if (numItems < 1)
        return;

    // A range with conversions of its own may map a value outside 0..1; the index is
    // then the nearest end, never a number that no int holds.
    const auto position = (double) description.range.convertTo0to1 (value);
    const auto proportion = std::isfinite (position) ? juce::jlimit (0.0, 1.0, position) : 0.0;

    // Halves go to the even index, as the default rounding mode does.
    const auto index = (int) std::nearbyint ((numItems - 1) * proportion);

    if (index == comboBox.getSelectedItemIndex())
        return;

    comboBox.setSelectedId (comboBox.getItemId (index), juce::sendNotificationSync);
}

void ComboBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    const auto numItems = comboBox.getNumItems();
    const auto selected = comboBox.getSelectedItemIndex();

    // Nothing selected (a cleared or typed-in text) is no value of the range.
    if (attachment.isMovingControl() || selected < 0)
        return;

    const auto proportion = numItems < 2 ? 0.0f : (float) selected / (float) (numItems - 1);
    attachment.setValueAsCompleteGesture (description.range.convertFrom0to1 (proportion));
}

} // namespace pluvex
