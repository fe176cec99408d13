#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Audio files made on the spot for the loading and download tests. */
namespace TestAudioFiles
{
/** A 16-bit WAV of a sine at frequency (a different phase per channel). */
bool writeWav (const juce::File& file, double sampleRate, int numChannels, int numSamples,
               double frequency = 440.0);

/** A sine like writeWav's, as a buffer (amplitude 0.5, a different phase per channel). */
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double frequency = 440.0);

/** The samples as a file of format (WAV, AIFF, Ogg Vorbis: juce's writers, 32 bits
    being float for WAV) in memory. */
juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& samples, double sampleRate,
                          int bitsPerSample);

/** The samples as a native FLAC file in memory, through libFLAC's encoder. */
juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample);

/** Encodes a WAV file to MP3 with the system's lame encoder (extra arguments come
    before the file names). */
bool encodeMp3 (const juce::File& wav, const juce::File& mp3, const juce::StringArray& extraArguments = {});

/** Decodes a file with the product's formats (for comparisons). */
juce::AudioBuffer<float> read (const juce::File& file, double* sampleRate = nullptr);
} // namespace TestAudioFiles
