#pragma once

#include <juce_core/juce_core.h>

/** The twelve key names, index 0 ("A") to 11 ("G#"). The index is the key index of
    the "key" parameter, the sample key and every key table of the product.

    Threading: any thread (immutable).
*/
class KeyNames
{
public:
    static constexpr int numKeys = 12;

    /** "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#". */
    static const juce::StringArray& all();

    /** The name at an index, or an empty string outside 0..11. */
    static juce::String nameOf (int index);

    /** The index of an exact name, or -1. */
    static int indexOf (const juce::String& name);
};
