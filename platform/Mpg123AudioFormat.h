#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads MPEG audio (MP3, and layers 1 and 2) with the system's libmpg123, as
    32-bit float at the file's own rate, mono or stereo.

    The reader's length is what a full scan of the stream's frames found, with the
    encoder's delay and padding removed, not what a header claims: a file whose
    info frame promises hours still reports only the audio it carries. Opening
    therefore needs a seekable stream and reads through it once. The output format
    is fixed by the first frame: later frames that change their channel count are
    converted to it, and the decoder stops at a stream stitched from different ones.

    Writing is not supported.

    Threading: a format object may be shared between threads; each reader is used
    by one thread at a time. The library needs no global set-up (since 1.27).
*/
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** A reader for the stream, or nullptr (the stream is then deleted only when
        deleteStreamIfOpeningFails is true) when it holds no MPEG audio frame that
        can be decoded, or cannot be scanned. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Always nullptr. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};
