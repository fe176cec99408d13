#include "downloads/CatalogueNames.h"

namespace
{
constexpr const char* illegalInPaths = "\"@,;:<>*^|?";
constexpr const char* illegalInNames = "\"@,;:<>*^|?\\/";
} // namespace

juce::String CatalogueNames::legalPathName (const juce::String& text)
{
    juce::String drive, rest = text;

    if (text.length() > 1 && text[1] == ':')
    {
        drive = text.substring (0, 2);
        rest = text.substring (2);
    }

    return drive + rest.removeCharacters (illegalInPaths).substring (0, maxPathLength);
}

juce::String CatalogueNames::legalFileName (const juce::String& text)
{
    auto name = text.removeCharacters (illegalInNames);
    const auto length = name.length();

    if (length <= maxFileNameLength)
        return name;

    const auto lastDot = name.lastIndexOfChar ('.');

    if (lastDot > juce::jmax (0, length - 12))
        return name.substring (0, maxFileNameLength - (length - lastDot)) + name.substring (lastDot);

    return name.substring (0, maxFileNameLength);
}
