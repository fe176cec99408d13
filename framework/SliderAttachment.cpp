#include "framework/SliderAttachment.h"

namespace pluvex
{
namespace
{
// Slider texts are not limited in length.
constexpr int noLengthLimit = 0;
} // namespace

SliderAttachment::SliderAttachment (ParameterManager& manager, const juce::String& id, juce::Slider& s)
    : slider (s),
      description (std::make_shared<const ParamData> (manager.getParamData (id))),
      attachment (manager, id, [this] (float value) { applyToSlider (value); })
{
    slider.setNormalisableRange (rangeFor (description));
    useTextFunctionsOf (slider, description);
    slider.addListener (this);
    attachment.sendInitialUpdate();
}

SliderAttachment::~SliderAttachment()
{
    slider.removeListener (this);
}

juce::NormalisableRange<double> SliderAttachment::rangeFor (std::shared_ptr<const ParamData> d,
                                                            std::function<float (float)> snap)
{
    if (snap == nullptr)
        snap = [d] (float v) { return d->range.snapToLegalValue (v); };

    juce::NormalisableRange<double> range (
        d->range.start, d->range.end,
        [d] (double, double, double p) { return (double) d->range.convertFrom0to1 ((float) p); },
        [d] (double, double, double v) { return (double) d->range.convertTo0to1 ((float) v); },
        [snap] (double, double, double v) { return (double) snap ((float) v); });

    // The slider's keyboard steps and shown decimals follow the interval.
    range.interval = d->range.interval;
    return range;
}

void SliderAttachment::useTextFunctionsOf (juce::Slider& slider, std::shared_ptr<const ParamData> d)
{
    switch (d->type)
    {
        case ParamData::Bool:
            slider.textFromValueFunction = [d] (double v) { return d->boolToText (v >= 0.5, noLengthLimit); };
            slider.valueFromTextFunction = [d] (const juce::String& t) { return d->textToBool (t) ? 1.0 : 0.0; };
            break;

        case ParamData::Int:
        case ParamData::Choice:
            slider.textFromValueFunction = [d] (double v) { return d->intToText (juce::roundToInt (v), noLengthLimit); };
            slider.valueFromTextFunction = [d] (const juce::String& t) { return (double) d->textToInt (t); };
            break;

        case ParamData::Float:
        default:
            slider.textFromValueFunction = [d] (double v) { return d->floatToText ((float) v, noLengthLimit); };
            slider.valueFromTextFunction = [d] (const juce::String& t) { return (double) d->textToFloat (t); };
            break;
    }

    slider.updateText();
}

void SliderAttachment::applyToSlider (float value)
{
    slider.setValue (value, juce::sendNotificationSync);
}

void SliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (! attachment.isMovingControl())
        attachment.setValue ((float) slider.getValue());
}

void SliderAttachment::sliderDragStarted (juce::Slider*)
{
    attachment.beginGesture();
}

void SliderAttachment::sliderDragEnded (juce::Slider*)
{
    attachment.endGesture();
}

} // namespace pluvex
