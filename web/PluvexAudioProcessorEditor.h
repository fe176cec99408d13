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

    /** The page's zoom, as the web-view component last passed it on. Message thread. */
    void applyZoom (float zoom);
    float getCurrentZoom() const noexcept { return currentZoom; }

private:
    PluvexAudioProcessor& processor;
    float currentZoom = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluvexAudioProcessorEditor)
};
