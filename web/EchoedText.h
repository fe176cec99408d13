#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

/** Page text repeated back to the page, as in "Unknown message type: " and the name.

    At most maxCharacters characters are repeated; a longer text is cut on a character
    boundary and ends in "...". A page that sends megabytes as a name gets a short echo
    instead of its megabytes back, and every real name (the longest request name has 28
    characters) is repeated whole.

    Threading: any thread.
*/
class EchoedText
{
public:
    static constexpr int maxCharacters = 100;

    /** From UTF-8 text; only the part kept is converted. */
    static juce::String fromUTF8 (std::string_view utf8);

    static juce::String cut (const juce::String& text);
};
