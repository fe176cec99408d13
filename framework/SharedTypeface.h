#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace pluvex
{
/** Typefaces made from embedded font data once per process, on first use, and shared
    by every editor after. They are released when the framework shuts down (with the
    other DeletedAtShutdown objects), not by a static destructor afterwards, when the
    framework's font machinery is already gone.

    Threading: any thread; the singleton's lock serialises the lookups.
*/
class SharedTypeface : private juce::DeletedAtShutdown
{
public:
    /** The typeface of that font data, or nullptr when the data is no font. */
    static juce::Typeface::Ptr get (const void* fontData, size_t size);

    ~SharedTypeface() override;

    JUCE_DECLARE_SINGLETON (SharedTypeface, false)

private:
    SharedTypeface() = default;

    struct Entry
    {
        const void* data;
        juce::Typeface::Ptr typeface;
    };

    juce::CriticalSection lock;
    std::vector<Entry> entries;
};

} // namespace pluvex
