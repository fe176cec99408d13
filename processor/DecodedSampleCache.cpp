#include "processor/DecodedSampleCache.h"

void DecodedSampleCache::write (const juce::String& urlText, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    juce::AudioBuffer<float> copy (samples);
    const juce::ScopedLock sl (lock);

    while ((int) entries.size() >= maxEntries)
        evictOldest();

    // The tick counter can repeat between two quick writes; keeping the stamps strictly
    // increasing makes "written longest ago" exact.
    lastTimeStamp = juce::jmax (lastTimeStamp + 1, juce::Time::getHighResolutionTicks());

    auto& entry = entries[urlText];
    entry.samples = std::move (copy);
    entry.sampleRate = sampleRate;
    entry.timeStamp = lastTimeStamp;
}

std::optional<DecodedSampleCache::Entry> DecodedSampleCache::find (const juce::String& urlText) const
{
    const juce::ScopedLock sl (lock);
    const auto it = entries.find (urlText);

    if (it == entries.end())
        return std::nullopt;

    return it->second;
}

bool DecodedSampleCache::contains (const juce::String& urlText) const
{
    const juce::ScopedLock sl (lock);
    return entries.find (urlText) != entries.end();
}

int DecodedSampleCache::size() const
{
    const juce::ScopedLock sl (lock);
    return (int) entries.size();
}

void DecodedSampleCache::evictOldest()
{
    auto oldest = entries.begin();

    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.timeStamp < oldest->second.timeStamp)
            oldest = it;

    if (oldest != entries.end())
        entries.erase (oldest);
}
