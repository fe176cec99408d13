#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bench
{
/** The reference editor: the least a JUCE plug-in editor does, a label at the
    product's editor size. Message thread. */
class PlainEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlainEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
    {
        label.setText ("Vorn", juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);
        setSize (1120, 720);
    }

    void resized() override { label.setBounds (getLocalBounds()); }

private:
    juce::Label label;
};
} // namespace bench
