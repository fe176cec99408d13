#pragma once

#include "bridge/BridgeEditorComponent.h"
#include "framework/ResizeCorner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class PluvexAudioProcessor;

/** The Bridge plug-in's editor: the fixed 300 x 222 content, drawn scaled with the
    window (0.8 to 1.5, aspect ratio kept), and a resize corner. The scale is stored
    in the processor's state as "scale_fac_id"; the editor opens at 300 x 222 whatever
    was stored.

    Threading: message thread.
*/
class BridgeProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int baseWidth = 300;
    static constexpr int baseHeight = 222;
    static constexpr float minimumScale = 0.8f;
    static constexpr float maximumScale = 1.5f;

    explicit BridgeProcessorEditor (PluvexAudioProcessor& processor);
    ~BridgeProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    BridgeEditorComponent& getContent() noexcept { return content; }
    pluvex::ResizeCorner& getResizeCorner() noexcept { return *resizeCorner; }

private:
    PluvexAudioProcessor& processor;
    BridgeEditorComponent content;
    std::unique_ptr<pluvex::ResizeCorner> resizeCorner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeProcessorEditor)
};
