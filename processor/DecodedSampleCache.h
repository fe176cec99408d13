#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

/** Decoded samples by URL text, so that pre-fetched samples start at once.

    Two bounds hold after any write: at most 60 entries per cache, and at most the
    budget's bytes across every cache that shares the budget (all processors of the
    process share one, 1 GiB). A decoded minute of stereo at 48 kHz is about 23 MB,
    so the entry count alone would let each instance keep gigabytes. When a bound
    is reached the entry written longest ago goes first (for the bytes, the oldest
    of any cache on the budget); reading an entry does not refresh it. A sample
    larger than the whole budget is not kept.

    Entries are shared, immutable buffers: a write keeps the caller's buffer and
    find hands out another reference to it, never a copy.

    Threading: every method may be called from any thread except the audio thread.
    The budget's one lock guards the entries of all its caches and is held only
    for map operations; buffers let go are freed after it is released.
*/
class DecodedSampleCache
{
public:
    static constexpr int maxEntries = 60;

    using Samples = std::shared_ptr<const juce::AudioBuffer<float>>;

    /** The bytes that the caches sharing it may hold together. */
    class Budget
    {
    public:
        static constexpr juce::int64 processBytes = (juce::int64) 1024 * 1024 * 1024;

        explicit Budget (juce::int64 maxBytesToHold) : maxBytes (maxBytesToHold) {}
        ~Budget() { jassert (caches.empty()); }

        /** The budget of every processor in the process (processBytes). */
        static Budget& process();

        juce::int64 getMaxBytes() const noexcept { return maxBytes; }
        juce::int64 getUsedBytes() const;

    private:
        friend class DecodedSampleCache;

        mutable std::mutex lock;
        const juce::int64 maxBytes;
        juce::int64 usedBytes = 0;
        juce::int64 lastTimeStamp = 0;
        std::vector<DecodedSampleCache*> caches;

        JUCE_DECLARE_NON_COPYABLE (Budget)
    };

    explicit DecodedSampleCache (Budget& budget = Budget::process());
    ~DecodedSampleCache();

    /** Hashes URL texts for the standard unordered containers. */
    struct Hash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
    };

    struct Entry
    {
        Samples samples;
        double sampleRate = 0.0;
        juce::int64 timeStamp = 0;
    };

    /** Keeps samples for urlText (replacing its entry) after making room under both
        bounds. False, and nothing changes, when they alone exceed the budget or are null. */
    bool write (const juce::String& urlText, Samples samples, double sampleRate);

    /** The entry for urlText, sharing its samples, if there is one. */
    std::optional<Entry> find (const juce::String& urlText) const;

    bool contains (const juce::String& urlText) const;
    int size() const;

    /** The bytes of this cache's samples. */
    juce::int64 getNumBytes() const;

    /** What a buffer counts against the budget. */
    static juce::int64 bytesOf (const juce::AudioBuffer<float>& samples) noexcept;

private:
    using Map = std::unordered_map<juce::String, Entry, Hash>;

    Samples removeWhileLocked (Map::iterator entry);
    Map::iterator oldestWhileLocked();
    static std::pair<DecodedSampleCache*, Map::iterator> oldestInBudgetWhileLocked (Budget& budget);

    Budget& budget;
    Map entries;           // guarded by budget.lock
    juce::int64 bytes = 0; // guarded by budget.lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecodedSampleCache)
};
