#include "platform/SampleFormats.h"

#include "platform/LibFlacAudioFormat.h"
#include "platform/Mpg123AudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

void SampleFormats::registerAll (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new LibFlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new Mpg123AudioFormat(), false);
}

juce::int64 SampleFormats::longestPossibleLength (const juce::AudioFormatReader& reader, juce::int64 encodedBytes)
{
    const auto name = reader.getFormatName();

    if (name != juce::WavAudioFormat().getFormatName() && name != juce::AiffAudioFormat().getFormatName())
        return reader.lengthInSamples;

    const auto bytesPerFrame = (juce::int64) reader.numChannels * (((juce::int64) reader.bitsPerSample + 7) / 8);
    return bytesPerFrame > 0 ? juce::jmax ((juce::int64) 0, encodedBytes) / bytesPerFrame : 0;
}
