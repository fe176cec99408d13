#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Zip archives built byte by byte for the tests, so that they can hold what no
    well-behaved archiver writes: names that climb out of the folder, symbolic-link
    entries, sizes that do not match the data, archives cut short.

    Threading: stateless; any thread. */
struct ZipFixture
{
    struct Entry
    {
        juce::String name;
        juce::MemoryBlock data;
        bool deflate = false;
        bool symbolicLink = false;       ///< a Unix symbolic link whose target is data
        juce::int64 declaredSize = -1;   ///< the uncompressed size the headers claim; -1: the real one
    };

    /** An entry of `bytes` bytes of a pattern that differs with `seed`. */
    static Entry file (const juce::String& name, int bytes = 1000, int seed = 1, bool deflate = false);

    static juce::MemoryBlock build (const std::vector<Entry>& entries);

    /** build() into file, cut to its first keepBytes when that is not negative. */
    static bool write (const juce::File& file, const std::vector<Entry>& entries, juce::int64 keepBytes = -1);
};
