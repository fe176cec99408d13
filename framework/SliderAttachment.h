#pragma once

#include "framework/ParameterManagerAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace pluvex
{
/** Keeps a slider and one parameter of a manager in step.

    The slider takes the parameter's range (its conversions and snapping) and the text
    functions of the parameter's type, and shows the parameter's value from the start.
    Moving the slider sets the parameter; a drag is one host gesture. A parameter change
    moves the slider without setting the parameter again.

    The range and text functions given to the slider hold their own copy of the
    description, so a slider that outlives its attachment keeps working.

    Threading: message thread only; changes made on other threads arrive through
    ParameterManagerAttachment's poll. The slider and the manager must outlive the
    attachment.
*/
class SliderAttachment : public juce::Slider::Listener
{
public:
    using ParamData = ParameterManager::ParamData;

    /** Throws std::out_of_range for an id that is no parameter of the manager. */
    SliderAttachment (ParameterManager& manager, const juce::String& id, juce::Slider& slider);
    ~SliderAttachment() override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    //==============================================================================
    /** A slider range over the description's range and its conversions; its snapping,
        or `snap` instead when one is given. */
    static juce::NormalisableRange<double> rangeFor (std::shared_ptr<const ParamData> description,
                                                     std::function<float (float)> snap = {});

    /** Gives the slider the text functions of the description's type. */
    static void useTextFunctionsOf (juce::Slider& slider, std::shared_ptr<const ParamData> description);

private:
    void applyToSlider (float value);

    juce::Slider& slider;
    const std::shared_ptr<const ParamData> description;

    // Last: it calls applyToSlider, so it starts after and stops before the rest.
    ParameterManagerAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderAttachment)
};

} // namespace pluvex
