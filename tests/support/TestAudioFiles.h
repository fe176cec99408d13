#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Audio files made on the spot for the loading and download tests. */
namespace TestAudioFiles
{
/** A 16-bit WAV of a sine at frequency (a different phase per channel). */
bool writeWav (const juce::File& file, double sampleRate, int numChannels, int numSamples,
               double frequency = 440.0);

/** Encodes a WAV file to MP3 with the system's lame encoder. */
bool encodeMp3 (const juce::File& wav, const juce::File& mp3);

/** Decodes a file with the basic formats (for comparisons). */
juce::AudioBuffer<float> read (const juce::File& file, double* sampleRate = nullptr);
} // namespace TestAudioFiles
