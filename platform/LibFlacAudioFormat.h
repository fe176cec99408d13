#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads native FLAC streams with the system's libFLAC, as 32-bit float.

    Integer samples become floats by scaling alone (full scale at ±1), so every bit
    depth FLAC allows (4 to 32) and every sample value is converted without shifts.
    The channel count, rate and length come from the stream's STREAMINFO block;
    each frame is read with its own channel count and bit depth, so a frame that
    disagrees with that block yields silence in the channels it lacks instead of
    being read out of bounds. A stream that announces no length is decoded once to
    count it, up to maxScannedSeconds; a longer one is not read.

    Writing is not supported.

    Threading: a format object may be shared between threads; each reader is used
    by one thread at a time.
*/
class LibFlacAudioFormat : public juce::AudioFormat
{
public:
    static constexpr double maxScannedSeconds = 30.0 * 60.0;

    LibFlacAudioFormat();
    ~LibFlacAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** A reader for the stream, or nullptr (the stream is then deleted only when
        deleteStreamIfOpeningFails is true) when it is not a FLAC stream with a
        usable STREAMINFO block. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Always nullptr. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibFlacAudioFormat)
};
