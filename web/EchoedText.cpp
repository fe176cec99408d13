#include "web/EchoedText.h"

namespace
{
const char* const mark = "...";

bool startsCharacter (char byte) noexcept
{
    return ((unsigned char) byte & 0xc0) != 0x80;
}
} // namespace

juce::String EchoedText::fromUTF8 (std::string_view utf8)
{
    int characters = 0;

    for (std::size_t i = 0; i < utf8.size(); ++i)
        if (startsCharacter (utf8[i]) && ++characters > maxCharacters)
            return juce::String::fromUTF8 (utf8.data(), (int) i) + mark;

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

juce::String EchoedText::cut (const juce::String& text)
{
    // Counting stops past the limit, so a long text is never walked whole.
    if (text.getCharPointer().lengthUpTo ((size_t) maxCharacters + 1) <= (size_t) maxCharacters)
        return text;

    return text.substring (0, maxCharacters) + mark;
}
