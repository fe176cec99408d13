#include "framework/LinkedSliderAttachment.h"
#include "framework/SliderAttachment.h"

#include <limits>

namespace pluvex
{
namespace
{
// Slider texts are not limited in length.
constexpr int noLengthLimit = 0;
} // namespace

LinkedSliderAttachment::LinkedSliderAttachment (ParameterManager& manager, const juce::String& id, juce::Slider& s)
    : slider (s),
      description (std::make_shared<const ParamData> (manager.getParamData (id))),
      hostParameter (manager.getParameter (id)),
      attachment (manager, id, [this] (float value) { applyToSlider (value); })
{
    slider.setNormalisableRange (SliderAttachment::rangeFor (description, makeSnap (manager)));

    if (hostParameter != nullptr)
        useHostTexts();
    else
        SliderAttachment::useTextFunctionsOf (slider, description);

    slider.addListener (this);
    attachment.sendInitialUpdate();
}

LinkedSliderAttachment::~LinkedSliderAttachment()
{
    slider.removeListener (this);

    // The host texts call the parameter, which may go before a slider that outlives this.
    if (hostParameter != nullptr)
    {
        slider.textFromValueFunction = nullptr;
        slider.valueFromTextFunction = nullptr;
    }
}

std::function<float (float)> LinkedSliderAttachment::makeSnap (const ParameterManager& manager) const
{
    const auto range = description->range;
    auto lowest = -std::numeric_limits<float>::infinity();
    auto highest = std::numeric_limits<float>::infinity();

    for (const auto& pair : manager.getLinkedPairs())
    {
        if (pair.mode != ParameterManager::LinkMode::Gap)
            continue;

        const auto normalised = pair.space == 1;

        if (pair.firstId == description->id)
            highest = juce::jmin (highest, normalised ? range.convertFrom0to1 (1.0f - pair.gap) : range.end - pair.gap);

        if (pair.secondId == description->id)
            lowest = juce::jmax (lowest, normalised ? range.convertFrom0to1 (pair.gap) : range.start + pair.gap);
    }

    return [range, lowest, highest] (float v)
    {
        return juce::jmax (lowest, juce::jmin (highest, range.snapToLegalValue (v)));
    };
}

void LinkedSliderAttachment::useHostTexts()
{
    auto* p = hostParameter;

    slider.textFromValueFunction = [p] (double v)
    {
        const auto& range = p->getNormalisableRange();
        return p->getText (range.convertTo0to1 (range.snapToLegalValue ((float) v)), noLengthLimit);
    };

    slider.valueFromTextFunction = [p] (const juce::String& text)
    {
        const auto& range = p->getNormalisableRange();
        return (double) range.snapToLegalValue (range.convertFrom0to1 (p->getValueForText (text)));
    };

    slider.updateText();
}

void LinkedSliderAttachment::applyToSlider (float value)
{
    slider.setValue (value, juce::sendNotificationSync);
}

void LinkedSliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (attachment.isMovingControl())
        return;

    const auto value = (float) slider.getValue();

    if (dragging)
        attachment.setValue (value);
    else
        attachment.setValueAsCompleteGesture (value);
}

void LinkedSliderAttachment::sliderDragStarted (juce::Slider*)
{
    attachment.beginGesture();
    dragging = true;
}

void LinkedSliderAttachment::sliderDragEnded (juce::Slider*)
{
    attachment.endGesture();
    dragging = false;
}

} // namespace pluvex
