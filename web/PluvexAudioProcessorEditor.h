#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PluvexAudioProcessor;

/** The plug-in's editor window.

    Threading: message thread only.
*/
class PluvexAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit PluvexAudioProcessorEditor (PluvexAudioProcessor& processor);
    ~PluvexAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    PluvexAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluvexAudioProcessorEditor)
};
