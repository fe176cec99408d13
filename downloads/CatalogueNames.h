#pragma once

#include <juce_core/juce_core.h>

/** Cleans the folder and file names that the catalogue and its pack lists send before
    they touch the disk.

    The characters removed are those a Windows file name cannot hold (and "@", ",",
    ";", "^"), as the catalogue expects; unlike JUCE's own legal-name functions the
    number sign stays, since key names ("C#", "F#") are part of countless sample names.
    Cleaning only removes characters: "..", "." and separators in a folder text are
    left to ContainedPath, which decides where a path may lead.

    Threading: stateless; any thread.
*/
class CatalogueNames
{
public:
    /** A folder text: a leading drive ("C:") stays; every double quote, at sign,
        comma, semicolon, colon, less-than and greater-than sign, asterisk, caret,
        vertical bar and question mark goes from the rest; at most 1024 characters
        remain. */
    static juce::String legalPathName (const juce::String& text);

    /** A file name: the same characters and every backslash and slash go; a result
        longer than 128 characters is cut to 128, keeping the extension when the last
        full stop lies within the last 12 characters. */
    static juce::String legalFileName (const juce::String& text);

    static constexpr int maxPathLength = 1024;
    static constexpr int maxFileNameLength = 128;
};
