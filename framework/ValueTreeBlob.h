#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace pluvex
{
/** Value trees read from bytes that came from outside: a host's state blob, a preset
    file, the preferences file that every instance and process shares.

    JUCE's own reader trusts the counts it finds: a few bytes claiming two billion
    properties, children or array elements make it allocate gigabytes or loop for
    minutes. Here the structure is walked first, without allocating by any count read,
    and only a blob that holds one whole tree within the limits is handed to JUCE:
    every count must fit in the bytes left, every value record must fill exactly the
    size it claims, nesting (trees and arrays together) stays within maxDepth and the
    number of trees, properties and values within maxElements. Type and property names
    must be valid UTF-8: JUCE writes such a name back shorter than it read it, so the
    next read runs into the bytes that follow and the tree decays with every save.
    Bytes after the tree are ignored, as JUCE ignores them.

    Threading: stateless; any thread.
*/
class ValueTreeBlob
{
public:
    static constexpr size_t maxBytes = 16 * 1024 * 1024;
    static constexpr int maxDepth = 32;
    static constexpr int maxElements = 1 << 16;

    /** The tree the bytes hold, or an invalid tree when they are not one well-formed
        tree within the limits. */
    static juce::ValueTree read (const void* data, size_t numBytes);

    /** True when read would give a tree. */
    static bool isWellFormed (const void* data, size_t numBytes);

    /** Reads a whole file of at most maxBytes through one open handle, so a file that
        another process renames into place meanwhile is read whole, old or new. False
        when it cannot be read or is larger. */
    static bool loadFile (const juce::File& file, juce::MemoryBlock& destination);
};

} // namespace pluvex
