#include "platform/AppDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
/** Sets or unsets one environment variable for the scope of a test. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* n, const char* value) : name (n)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST (AppDataFolderTest, FollowsTheDataFolderVariablesAndIsNeverRelative)
{
    struct Case
    {
        const char* xdg;
        const char* home;
        const char* expectedBase; // nullptr: any absolute folder
    };

    const Case cases[] = {
        { "/srv/data", "/home/someone", "/srv/data" },
        { "relative/data", "/home/someone", "/home/someone/.local/share" },
        { "", "/home/someone", "/home/someone/.local/share" },
        { nullptr, "/home/someone", "/home/someone/.local/share" },
        { nullptr, nullptr, nullptr },
        { nullptr, "", nullptr },
    };

    for (const auto& c : cases)
    {
        ScopedEnvironment xdg ("XDG_DATA_HOME", c.xdg);
        ScopedEnvironment home ("HOME", c.home);

        const auto folder = AppDataFolder::get();
        EXPECT_TRUE (juce::File::isAbsolutePath (folder.getFullPathName()));
        EXPECT_EQ (folder.getFileName(), "Vorn");
        EXPECT_EQ (folder.getParentDirectory().getFileName(), "VORN INC");
        EXPECT_NE (AppDataFolder::getBase(), juce::File ("/"));

        if (c.expectedBase != nullptr)
            EXPECT_EQ (AppDataFolder::getBase(), juce::File (c.expectedBase));
    }
}
