#pragma once

#include "downloads/HttpGet.h"
#include "downloads/StopSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <optional>

/** Fetches one catalogue sample by URL into memory, decodes it (WAV, AIFF, FLAC,
    Ogg Vorbis, MP3) and resamples it to a target rate: the shared path of the
    sample loader and the catalogue pre-fetch.

    Refused: URLs other than http and https, bodies over 256 MiB or shorter than
    announced, data no format reads, sample rates of 0 or below or above 384 kHz,
    more than two channels (the engine plays two), samples longer than 30 minutes
    and samples whose decoded or resampled audio (all channels) would take more
    than 1 GiB. A small file can claim any length: WAV and AIFF lengths are cut to
    what their bytes hold, and every size is checked before anything is allocated.

    Decoded samples that are not finite become 0 and the rest are held within
    ±maxSampleMagnitude, before resampling: a float file can hold NaN, infinity or
    values like 1e35 that would reach the host's output through every later stage.

    Threading: any thread except the audio thread; the stop signal may fire from
    any thread and ends the fetch between reads and between decoding steps.
*/
class SampleFetcher
{
public:
    static constexpr juce::int64 maxDownloadBytes = HttpGet::maxDownloadBytes;
    static constexpr double maxLengthSeconds = 30.0 * 60.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr juce::int64 maxDecodedBytes = (juce::int64) 1024 * 1024 * 1024;
    static constexpr int maxChannels = 2;

    /** +24 dBFS: far above anything a catalogue file means to play, far below
        values that overflow the gain and time-stretch stages. */
    static constexpr float maxSampleMagnitude = 16.0f;

    struct Sample
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    /** The sample at targetRate, or nothing when any step fails or a stop is requested. */
    static std::optional<Sample> fetch (const juce::URL& url, double targetRate, StopSignal& stop);

    /** Decodes encoded data and resamples it to targetRate (the steps after the download). */
    static std::optional<Sample> decode (const juce::MemoryBlock& data, double targetRate, StopSignal& stop);
};
