// The Bridge processor's editor is made here, in the layer that defines it, so that
// the processor's own sources include nothing of bridge/.

#include "bridge/BridgeProcessorEditor.h"
#include "processor/PluvexAudioProcessor.h"

juce::AudioProcessorEditor* PluvexAudioProcessor::createEditor()
{
    return new BridgeProcessorEditor (*this);
}
