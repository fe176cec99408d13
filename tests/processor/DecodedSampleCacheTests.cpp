#include "processor/DecodedSampleCache.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> filled (float value, int length = 8)
{
    juce::AudioBuffer<float> b (1, length);

    for (int i = 0; i < length; ++i)
        b.setSample (0, i, value);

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

TEST (DecodedSampleCache, OverwritingKeepsOneEntryWithTheNewSamplesAndRate)
{
    DecodedSampleCache cache;
    cache.write (name (1), filled (1.0f), 44100.0);
    cache.write (name (1), filled (2.0f, 16), 48000.0);

    const auto entry = cache.find (name (1));
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (cache.size(), 1);
    EXPECT_EQ (entry->samples.getNumSamples(), 16);
    EXPECT_EQ (entry->samples.getSample (0, 15), 2.0f);
    EXPECT_EQ (entry->sampleRate, 48000.0);
    EXPECT_FALSE (cache.find (name (2)).has_value());
}
