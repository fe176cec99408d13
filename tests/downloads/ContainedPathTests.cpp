#include "downloads/ContainedPath.h"
#include "tests/support/TestEnvironment.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
struct ContainedPathTest : public ::testing::Test
{
    void SetUp() override
    {
        base = TestEnvironment::home().getChildFile ("contained");
        base.deleteRecursively();
        root = base.getChildFile ("Vorn");
        ASSERT_TRUE (root.getChildFile ("Samples").createDirectory());
        ASSERT_TRUE (base.getChildFile ("Outside").createDirectory());
        ASSERT_TRUE (base.getChildFile ("Outside").createSymbolicLink (root.getChildFile ("out"), true));
        ASSERT_TRUE (root.getChildFile ("Samples").createSymbolicLink (root.getChildFile ("in"), true));
    }

    std::optional<juce::File> resolve (const juce::String& folder, const juce::String& name = {}) const
    {
        return ContainedPath::resolve (root, base, folder, name);
    }

    juce::File base, root;
};
} // namespace

TEST_F (ContainedPathTest, PathsInsideTheRootResolveToWhereTheSystemGoes)
{
    struct Case { const char* folder; const char* name; juce::String expected; };

    const Case cases[] = {
        { "/Vorn/Samples/Deep House", "kick.wav", "Samples/Deep House/kick.wav" },
        { "/Vorn\\Samples\\Deep House", "kick.wav", "Samples/Deep House/kick.wav" },
        { "/Vorn/./Samples//", "kick.wav", "Samples/kick.wav" },
        { "/Vorn/Samples/../Presets", "a.plv", "Presets/a.plv" },
        { "/Vorn/in", "kick.wav", "Samples/kick.wav" },   // a link that stays inside
        { "/Vorn", "", "" },                              // the root itself
    };

    for (const auto& c : cases)
    {
        const auto found = resolve (c.folder, c.name);
        ASSERT_TRUE (found.has_value()) << c.folder;
        const auto expected = c.expected.isEmpty() ? root : root.getChildFile (c.expected);
        EXPECT_EQ (found->getFullPathName(), expected.getFullPathName()) << c.folder;
    }
}

TEST_F (ContainedPathTest, PathsThatLeaveTheRootAreRefusedHoweverTheyAreSpelt)
{
    struct Case { const char* folder; const char* name; };

    const Case cases[] = {
        { "/Vorn/../Outside", "kick.wav" },
        { "/Vorn/Samples/../../../../etc", "passwd" },
        { "/Vorn\\..\\..\\etc", "passwd" },
        { "/Vorn/Samples/missing/../../../Outside", "x.wav" }, // through a folder that does not exist
        { "/Vorn", ".." },
        { "/Vorn/out", "kick.wav" },                            // a link that leads out
        { "/Vorn/out/../Samples", "x.wav" },                    // ".." after a link, as the system follows it
        { "/Outside", "kick.wav" },
        { "", "" },                                              // the base, above the root
    };

    for (const auto& c : cases)
        EXPECT_FALSE (resolve (c.folder, c.name).has_value()) << c.folder << " + " << c.name;

    // Nothing was created on the way.
    EXPECT_FALSE (base.getChildFile ("etc").exists());
    EXPECT_EQ (base.getChildFile ("Outside").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ContainedPathTest, TheRootIsComparedResolvedAndRelativeStartsAreRefused)
{
    // A download location reached through a link of its own is still itself.
    const auto alias = base.getChildFile ("alias");
    ASSERT_TRUE (root.createSymbolicLink (alias, true));
    EXPECT_TRUE (ContainedPath::resolve (alias, base, "/Vorn/Samples", "kick.wav").has_value());
    EXPECT_TRUE (ContainedPath::isInside (alias, root.getChildFile ("Samples")));

    EXPECT_TRUE (ContainedPath::isInside (root, root));
    EXPECT_FALSE (ContainedPath::isStrictlyInside (root, root));
    EXPECT_TRUE (ContainedPath::isStrictlyInside (root, root.getChildFile ("Samples/new.wav")));
    EXPECT_FALSE (ContainedPath::isInside (root, base.getChildFile ("Vorn2"))); // a sibling sharing the prefix

    EXPECT_FALSE (ContainedPath::resolve (root, juce::File(), "/Vorn").has_value());
}
