#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// Lets GoogleTest show JUCE strings and string lists in failure messages, instead of
// their bytes. Found by argument-dependent lookup, so they live in JUCE's namespace.
namespace juce
{
inline void PrintTo (const String& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo (const StringArray& list, std::ostream* os)
{
    *os << '{';

    for (int i = 0; i < list.size(); ++i)
        *os << (i > 0 ? ", \"" : "\"") << list[i].toStdString() << '"';

    *os << '}';
}
} // namespace juce
