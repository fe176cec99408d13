#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
class AudioFormatManager;
class AudioFormatReader;
}

/** The audio formats the product reads catalogue samples in, registered in one
    place so that every reader of samples (the loader, the pre-fetch, the renderer)
    accepts the same files: WAV, AIFF, FLAC, Ogg Vorbis and MP3. FLAC and MP3 go
    through the system's libFLAC and libmpg123 (LibFlacAudioFormat,
    Mpg123AudioFormat) rather than the framework's own decoders.

    Threading: any thread; each caller fills its own manager.
*/
class SampleFormats
{
public:
    /** Registers the formats in the order they are tried: the ones with a fixed
        header first, MP3 (which searches for its frames) last. WAV becomes the
        manager's default format. */
    static void registerAll (juce::AudioFormatManager& manager);

    /** The most samples per channel that encodedBytes of the reader's format can
        hold. WAV and AIFF store every sample at full size, so their headers cannot
        honestly claim more than the bytes hold; for the compressed formats no such
        bound exists and the reader's own length is returned. */
    static juce::int64 longestPossibleLength (const juce::AudioFormatReader& reader, juce::int64 encodedBytes);
};
