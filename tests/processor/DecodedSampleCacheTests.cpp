#include "processor/DecodedSampleCache.h"

#include <gtest/gtest.h>

namespace
{
DecodedSampleCache::Samples filled (float value, int length = 8)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (1, length);

    for (int i = 0; i < length; ++i)
        b->setSample (0, i, value);

    return b;
}

juce::String name (int i) { return "http://127.0.0.1/s" + juce::String (i) + ".wav"; }
} // namespace

TEST (DecodedSampleCache, TheSixtyFirstWriteEvictsTheFirstWrittenEvenAfterItWasRead)
{
    DecodedSampleCache cache;

    for (int i = 0; i < 60; ++i)
        cache.write (name (i), filled ((float) i), 44100.0);

    ASSERT_EQ (cache.size(), 60);

    // Reading does not refresh an entry.
    ASSERT_TRUE (cache.find (name (0)).has_value());

    cache.write (name (60), filled (60.0f), 44100.0);

    EXPECT_EQ (cache.size(), 60);
    EXPECT_FALSE (cache.contains (name (0)));
    EXPECT_TRUE (cache.contains (name (1)));
    EXPECT_TRUE (cache.contains (name (60)));

    cache.write (name (61), filled (61.0f), 44100.0);
    EXPECT_FALSE (cache.contains (name (1)));
    EXPECT_TRUE (cache.contains (name (2)));
}

TEST (DecodedSampleCache, OverwritingKeepsOneEntryAndFindSharesTheBufferWritten)
{
    DecodedSampleCache cache;
    cache.write (name (1), filled (1.0f), 44100.0);
    const auto replacement = filled (2.0f, 16);
    cache.write (name (1), replacement, 48000.0);

    const auto entry = cache.find (name (1));
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (cache.size(), 1);
    EXPECT_EQ (entry->samples.get(), replacement.get()); // no copy on write or find
    EXPECT_EQ (entry->sampleRate, 48000.0);
    EXPECT_EQ (cache.getNumBytes(), 16 * (juce::int64) sizeof (float));
    EXPECT_FALSE (cache.find (name (2)).has_value());
}

TEST (DecodedSampleCache, CachesOnOneBudgetEvictTheOldestWriteOfAnyOfThem)
{
    constexpr int floats = 100; // 400 bytes per entry
    DecodedSampleCache::Budget budget { 1000 };

    {
        DecodedSampleCache first (budget), second (budget);
        ASSERT_TRUE (first.write (name (1), filled (1.0f, floats), 44100.0));
        ASSERT_TRUE (second.write (name (2), filled (2.0f, floats), 44100.0));
        EXPECT_EQ (budget.getUsedBytes(), 800);

        // A third entry does not fit: the oldest, in the other cache, goes.
        ASSERT_TRUE (second.write (name (3), filled (3.0f, floats), 44100.0));
        EXPECT_FALSE (first.contains (name (1)));
        EXPECT_TRUE (second.contains (name (2)));
        EXPECT_EQ (budget.getUsedBytes(), 800);

        ASSERT_TRUE (first.write (name (4), filled (4.0f, floats), 44100.0));
        EXPECT_FALSE (second.contains (name (2)));
        EXPECT_TRUE (second.contains (name (3)));

        // Larger than the whole budget: not kept, and nothing else is dropped for it.
        EXPECT_FALSE (first.write (name (5), filled (5.0f, 300), 44100.0));
        EXPECT_FALSE (first.contains (name (5)));
        EXPECT_EQ (first.size() + second.size(), 2);
        EXPECT_FALSE (first.write (name (6), nullptr, 44100.0));

        // An entry dropped from the cache lives on with whoever shares it.
        const auto held = first.find (name (4))->samples;
        ASSERT_TRUE (second.write (name (7), filled (7.0f, floats), 44100.0));
        ASSERT_TRUE (second.write (name (8), filled (8.0f, floats), 44100.0));
        EXPECT_FALSE (first.contains (name (4)));
        EXPECT_EQ (held->getSample (0, floats - 1), 4.0f);
    }

    // A cache that goes returns its bytes.
    EXPECT_EQ (budget.getUsedBytes(), 0);
}

TEST (DecodedSampleCache, EveryCacheOfTheProcessSharesOneBudgetOfOneGibibyte)
{
    auto& budget = DecodedSampleCache::Budget::process();
    EXPECT_EQ (budget.getMaxBytes(), (juce::int64) 1 << 30);

    const auto before = budget.getUsedBytes();
    DecodedSampleCache first, second;
    first.write (name (1), filled (1.0f, 256), 44100.0);
    second.write (name (1), filled (1.0f, 512), 44100.0);
    EXPECT_EQ (budget.getUsedBytes() - before, 768 * (juce::int64) sizeof (float));
}
