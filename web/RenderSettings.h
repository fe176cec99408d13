#pragma once

#include <juce_core/juce_core.h>

class PluvexAudioProcessor;

/** What a render of a modified WAV file applies: the player's key, tempo and reverse
    settings and the current sample's tempo and key, read once so that the file name
    and the sound come from the same values.

    A switch counts as on when its value is not 0. The current sample has no tempo
    or key when they are -1 (as the page's "no key" or a tempo that did not read).

    Threading: a plain value; read() on any thread but the audio thread.
*/
class RenderSettings
{
public:
    float key = 0.0f;           ///< "key": the target key index 0..11
    float shift = 0.0f;         ///< "shift": semitones
    bool shouldPitchShift = false;
    bool shouldLockKey = false;
    bool shouldTimestretch = false;
    float timestretchFactor = 1.0f;
    float bpm = 120.0f;         ///< "bpm": the target tempo
    bool shouldReverse = false;
    float sampleTempo = -1.0f;
    int sampleKey = -1;

    /** The parameters through the parameter manager, the sample's tempo and key under
        the player lock. */
    static RenderSettings read (PluvexAudioProcessor& processor);

    /** True when the sound differs from the file's: pitch shift on, time-stretch on,
        or a factor other than exactly 1. */
    bool needsProcessing() const noexcept;

    /** The name of the rendered file of a source file: its base name, then "_" and the
        key name when the key is locked, "_" and the tempo unless the factor is 0,
        "_reversed" when reversed, and ".wav". */
    juce::String processedFileName (const juce::String& sourceFileName) const;

    /** A file name up to its last "." (unless that is its first character). */
    static juce::String baseName (const juce::String& fileName);

    /** The tempo as the name shows it: general form, at most 6 significant digits. */
    static juce::String tempoText (float tempo);

    /** The key shift in semitones: "shift", plus the shortest way from the sample's key
        to the target key (-6..+5) when the key is locked. */
    double semitones() const noexcept;

    /** 2^(semitones / 12) with pitch shift on, else 1. */
    double pitchRatio() const noexcept;

    /** Output length / input length: sample tempo / "bpm" with time-stretch on and both
        above 0 (else 1), times the factor. */
    double tempoRatio() const noexcept;

    /** True when the engine would give back the input unchanged: a tempo ratio of
        exactly 1 with pitch shift off. */
    bool passesThrough() const noexcept;

private:
    JUCE_LEAK_DETECTOR (RenderSettings)
};
