#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <unordered_map>

/** Decoded samples by URL text, so that pre-fetched samples start at once.

    Holds at most 60 entries after any write. When full, the entry written longest
    ago goes first; reading an entry does not refresh it (first in, first out by the
    time of writing).

    Threading: every method may be called from any thread except the audio thread;
    one internal lock guards the map.
*/
class DecodedSampleCache
{
public:
    static constexpr int maxEntries = 60;

    DecodedSampleCache() = default;

    /** Hashes URL texts for the standard unordered containers. */
    struct Hash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
    };

    struct Entry
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        juce::int64 timeStamp = 0;
    };

    /** Inserts or overwrites the entry for urlText with a copy of samples, after
        evicting the oldest entries down to maxEntries - 1. */
    void write (const juce::String& urlText, const juce::AudioBuffer<float>& samples, double sampleRate);

    /** A copy of the entry for urlText, if there is one. */
    std::optional<Entry> find (const juce::String& urlText) const;

    bool contains (const juce::String& urlText) const;
    int size() const;

private:
    void evictOldest();

    juce::CriticalSection lock;
    std::unordered_map<juce::String, Entry, Hash> entries;
    juce::int64 lastTimeStamp = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecodedSampleCache)
};
