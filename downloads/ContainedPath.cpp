#include "downloads/ContainedPath.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
std::optional<fs::path> canonicalForm (const fs::path& path)
{
    std::error_code error;
    auto result = fs::weakly_canonical (path, error);

    if (error)
        return std::nullopt;

    return result;
}

/** The path's parts without the empty one a trailing separator leaves. */
std::vector<fs::path> partsOf (const fs::path& path)
{
    std::vector<fs::path> parts (path.begin(), path.end());

    if (! parts.empty() && parts.back().empty())
        parts.pop_back();

    return parts;
}

/** 0: outside; 1: the same; 2: below. */
int relation (const juce::File& root, const juce::File& path)
{
    const auto r = canonicalForm (root.getFullPathName().toStdString());
    const auto p = canonicalForm (path.getFullPathName().toStdString());

    if (root == juce::File() || path == juce::File() || ! r.has_value() || ! p.has_value())
        return 0;

    const auto rootParts = partsOf (*r);
    const auto pathParts = partsOf (*p);

    if (pathParts.size() < rootParts.size() || ! std::equal (rootParts.begin(), rootParts.end(), pathParts.begin()))
        return 0;

    return pathParts.size() == rootParts.size() ? 1 : 2;
}

void appendParts (fs::path& path, const juce::String& text)
{
    for (const auto& part : juce::StringArray::fromTokens (text, "/\\", {}))
        if (part.isNotEmpty())
            path /= part.toStdString();
}
} // namespace

std::optional<juce::File> ContainedPath::resolve (const juce::File& root, const juce::File& start,
                                                  const juce::String& relativeText, const juce::String& name)
{
    if (start == juce::File() || ! juce::File::isAbsolutePath (start.getFullPathName()))
        return std::nullopt;

    fs::path path (start.getFullPathName().toStdString());
    appendParts (path, relativeText);
    appendParts (path, name);

    const auto canonical = canonicalForm (path);

    if (! canonical.has_value())
        return std::nullopt;

    const juce::File candidate (juce::String::fromUTF8 (canonical->string().c_str()));

    if (relation (root, candidate) == 0)
        return std::nullopt;

    return candidate;
}

bool ContainedPath::isInside (const juce::File& root, const juce::File& path)
{
    return relation (root, path) != 0;
}

bool ContainedPath::isStrictlyInside (const juce::File& root, const juce::File& path)
{
    return relation (root, path) == 2;
}

juce::File ContainedPath::resolved (const juce::File& path)
{
    if (path == juce::File())
        return path;

    const auto canonical = canonicalForm (path.getFullPathName().toStdString());
    return canonical.has_value() ? juce::File (juce::String::fromUTF8 (canonical->string().c_str())) : path;
}
