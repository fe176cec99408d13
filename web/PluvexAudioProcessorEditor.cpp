#include "web/PluvexAudioProcessorEditor.h"

#include "processor/PluvexAudioProcessor.h"

PluvexAudioProcessorEditor::PluvexAudioProcessorEditor (PluvexAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    processor.editorOpen = true;
    setSize (1200, 800);
}

PluvexAudioProcessorEditor::~PluvexAudioProcessorEditor()
{
    processor.editorOpen = false;
}

void PluvexAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff16161a));
}

void PluvexAudioProcessorEditor::applyZoom (float zoom)
{
    currentZoom = zoom;
}
