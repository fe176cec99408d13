#pragma once

#include <juce_core/juce_core.h>

/** The names of the files and folders directly in a folder, sorted (case-sensitively),
    so that a comparison does not depend on the order the file system lists them in. */
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
