#include "framework/SharedTypeface.h"

namespace pluvex
{
JUCE_IMPLEMENT_SINGLETON (SharedTypeface)

SharedTypeface::~SharedTypeface()
{
    clearSingletonInstance();
}

juce::Typeface::Ptr SharedTypeface::get (const void* fontData, size_t size)
{
    auto* shared = getInstance();
    const juce::ScopedLock sl (shared->lock);

    for (const auto& entry : shared->entries)
        if (entry.data == fontData)
            return entry.typeface;

    auto typeface = juce::Typeface::createSystemTypefaceFor (fontData, size);
    shared->entries.push_back ({ fontData, typeface });
    return typeface;
}

} // namespace pluvex
