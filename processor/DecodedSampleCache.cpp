#include "processor/DecodedSampleCache.h"

#include <algorithm>

DecodedSampleCache::Budget& DecodedSampleCache::Budget::process()
{
    static Budget budget { processBytes };
    return budget;
}

juce::int64 DecodedSampleCache::Budget::getUsedBytes() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return usedBytes;
}

//==============================================================================
DecodedSampleCache::DecodedSampleCache (Budget& b) : budget (b)
{
    const std::lock_guard<std::mutex> sl (budget.lock);
    budget.caches.push_back (this);
}

DecodedSampleCache::~DecodedSampleCache()
{
    Map released;
    {
        const std::lock_guard<std::mutex> sl (budget.lock);
        auto& caches = budget.caches;
        caches.erase (std::find (caches.begin(), caches.end(), this));
        budget.usedBytes -= bytes;
        released.swap (entries);
    }
}

juce::int64 DecodedSampleCache::bytesOf (const juce::AudioBuffer<float>& samples) noexcept
{
    return (juce::int64) samples.getNumChannels() * samples.getNumSamples() * (juce::int64) sizeof (float);
}

//==============================================================================
bool DecodedSampleCache::write (const juce::String& urlText, Samples samples, double sampleRate)
{
    if (samples == nullptr)
        return false;

    const auto size = bytesOf (*samples);

    if (size > budget.maxBytes)
        return false;

    // Freed once the lock is let go: releasing a large buffer takes a while.
    std::vector<Samples> released;
    const std::lock_guard<std::mutex> sl (budget.lock);

    if (const auto it = entries.find (urlText); it != entries.end())
        released.push_back (removeWhileLocked (it));

    while ((int) entries.size() >= maxEntries)
        released.push_back (removeWhileLocked (oldestWhileLocked()));

    while (budget.usedBytes + size > budget.maxBytes)
    {
        auto [cache, oldest] = oldestInBudgetWhileLocked (budget);

        if (cache == nullptr)
            break;

        released.push_back (cache->removeWhileLocked (oldest));
    }

    // The tick counter can repeat between two quick writes; keeping the stamps strictly
    // increasing across the budget makes "written longest ago" exact.
    budget.lastTimeStamp = juce::jmax (budget.lastTimeStamp + 1, juce::Time::getHighResolutionTicks());

    entries.emplace (urlText, Entry { std::move (samples), sampleRate, budget.lastTimeStamp });
    bytes += size;
    budget.usedBytes += size;
    return true;
}

std::optional<DecodedSampleCache::Entry> DecodedSampleCache::find (const juce::String& urlText) const
{
    const std::lock_guard<std::mutex> sl (budget.lock);
    const auto it = entries.find (urlText);

    if (it == entries.end())
        return std::nullopt;

    return it->second;
}

bool DecodedSampleCache::contains (const juce::String& urlText) const
{
    const std::lock_guard<std::mutex> sl (budget.lock);
    return entries.find (urlText) != entries.end();
}

int DecodedSampleCache::size() const
{
    const std::lock_guard<std::mutex> sl (budget.lock);
    return (int) entries.size();
}

juce::int64 DecodedSampleCache::getNumBytes() const
{
    const std::lock_guard<std::mutex> sl (budget.lock);
    return bytes;
}

//==============================================================================
DecodedSampleCache::Samples DecodedSampleCache::removeWhileLocked (Map::iterator entry)
{
    const auto size = bytesOf (*entry->second.samples);
    bytes -= size;
    budget.usedBytes -= size;

    auto samples = std::move (entry->second.samples);
    entries.erase (entry);
    return samples;
}

DecodedSampleCache::Map::iterator DecodedSampleCache::oldestWhileLocked()
{
    return std::min_element (entries.begin(), entries.end(), [] (const auto& a, const auto& b)
    {
        return a.second.timeStamp < b.second.timeStamp;
    });
}

std::pair<DecodedSampleCache*, DecodedSampleCache::Map::iterator> DecodedSampleCache::oldestInBudgetWhileLocked (Budget& budget)
{
    std::pair<DecodedSampleCache*, Map::iterator> oldest { nullptr, {} };

    for (auto* cache : budget.caches)
    {
        if (cache->entries.empty())
            continue;

        const auto candidate = cache->oldestWhileLocked();

        if (oldest.first == nullptr || candidate->second.timeStamp < oldest.second->second.timeStamp)
            oldest = { cache, candidate };
    }

    return oldest;
}
