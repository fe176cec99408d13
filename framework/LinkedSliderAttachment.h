#pragma once

#include "framework/ParameterManagerAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace pluvex
{
/** A slider attachment for a parameter of a linked pair: the slider shows the host
    parameter's own texts, and a slider for one side of a Gap pair cannot cross into
    the gap that the pair keeps at its range's end (the first parameter) or start (the
    second).

    Moving the slider while dragging sets the parameter within the drag's host gesture;
    any other move (keys, typed text, a click on the track) is a gesture of its own. A
    parameter change moves the slider without setting the parameter again.

    A parameter the host does not see has no host texts: the slider then takes the
    description's, as SliderAttachment does.

    Threading: message thread only; changes made on other threads arrive through
    ParameterManagerAttachment's poll, which, unlike a framework parameter attachment,
    never posts a message from the audio thread. The slider and the manager (with its
    processor's parameters) must outlive the attachment.
*/
class LinkedSliderAttachment : public juce::Slider::Listener
{
public:
    using ParamData = ParameterManager::ParamData;

    /** Throws std::out_of_range for an id that is no parameter of the manager. */
    LinkedSliderAttachment (ParameterManager& manager, const juce::String& id, juce::Slider& slider);
    ~LinkedSliderAttachment() override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

private:
    std::function<float (float)> makeSnap (const ParameterManager& manager) const;
    void useHostTexts();
    void applyToSlider (float value);

    juce::Slider& slider;
    const std::shared_ptr<const ParamData> description;
    juce::RangedAudioParameter* const hostParameter;
    bool dragging = false;

    // Last: it calls applyToSlider, so it starts after and stops before the rest.
    ParameterManagerAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkedSliderAttachment)
};

} // namespace pluvex
