#include "platform/AppDataFolder.h"

#include <pwd.h>
#include <unistd.h>

namespace
{
juce::File absoluteFolderFromEnvironment (const char* name)
{
    const auto* value = std::getenv (name);

    if (value == nullptr || *value == 0 || ! juce::File::isAbsolutePath (value))
        return {};

    return juce::File (value);
}

juce::File homeFolder()
{
    if (auto home = absoluteFolderFromEnvironment ("HOME"); home != juce::File())
        return home;

    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr
                                                  && juce::File::isAbsolutePath (entry->pw_dir))
        return juce::File (entry->pw_dir);

    return {};
}
} // namespace

juce::File AppDataFolder::getBase()
{
    if (auto xdg = absoluteFolderFromEnvironment ("XDG_DATA_HOME"); xdg != juce::File())
        return xdg;

    if (auto home = homeFolder(); home != juce::File())
        return home.getChildFile (".local/share");

    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

juce::File AppDataFolder::get()
{
    return getBase().getChildFile ("VORN INC").getChildFile ("Vorn");
}
