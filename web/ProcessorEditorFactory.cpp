// The processor's editor is made here, in the layer that defines the editor, so that
// the processor's own sources include nothing of web/. The processor's vtable refers
// to this member, so the linker keeps it in every binary that makes a processor.

#include "processor/PluvexAudioProcessor.h"
#include "web/PluvexAudioProcessorEditor.h"

juce::AudioProcessorEditor* PluvexAudioProcessor::createEditor()
{
    return new PluvexAudioProcessorEditor (*this);
}
