#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Decides whether a path built from outside text stays inside a folder.

    Catalogue folder texts and page texts name places below the download location.
    Comparing path texts (juce::File::isAChildOf) is fooled by "..", and neither it
    nor a text check sees a symbolic link that leads elsewhere, so here a path is
    resolved the way the system will follow it: every "..", "." and symbolic link of
    the part that exists, and "..", "." of the part that does not exist yet. Only
    then is it compared with the folder, itself resolved the same way. Folder texts
    are split at "\" as well as "/": catalogue texts written on Windows use it, and
    on this system it would otherwise become part of one strange folder name.

    Threading: stateless; any thread. The answer holds for the file system as it was
    when asked.
*/
class ContainedPath
{
public:
    /** start, then the parts of relativeText (split at "/" and "\"), then those of
        name, resolved; nothing when that does not lie inside root (root itself
        counts as inside) or start is not an absolute path. */
    static std::optional<juce::File> resolve (const juce::File& root, const juce::File& start,
                                              const juce::String& relativeText, const juce::String& name = {});

    /** True when path, resolved, is root or lies below it. */
    static bool isInside (const juce::File& root, const juce::File& path);

    /** True when path, resolved, lies below root (root itself does not count). */
    static bool isStrictlyInside (const juce::File& root, const juce::File& path);

    /** The path as the system resolves it; the path unchanged when that fails. */
    static juce::File resolved (const juce::File& path);
};
