#include "bridge/DesktopAppLauncher.h"

#include "tests/support/MessageLoop.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
/** A script "Vorn" in the folder that records its argument count in `started`. */
juce::File writeFakeProgram (const juce::File& folder, const juce::File& started)
{
    folder.createDirectory();
    const auto program = folder.getChildFile ("Vorn");
    program.replaceWithText ("#!/bin/sh\necho $# > '" + started.getFullPathName() + ".tmp'\nmv '"
                             + started.getFullPathName() + ".tmp' '" + started.getFullPathName() + "'\n",
                             false, false, "\n");
    ::chmod (program.getFullPathName().toRawUTF8(), 0755);
    return program;
}

/** Sets or clears VORN_INSTALL_PATH for one test. */
struct ScopedInstallPath
{
    explicit ScopedInstallPath (const juce::String& value)
    {
        if (value.isEmpty())
            ::unsetenv (DesktopAppLauncher::installPathVariable);
        else
            ::setenv (DesktopAppLauncher::installPathVariable, value.toRawUTF8(), 1);
    }

    ~ScopedInstallPath() { ::unsetenv (DesktopAppLauncher::installPathVariable); }
};

class DesktopAppLauncherTest : public ::testing::Test
{
protected:
    juce::File root = TestEnvironment::home().getChildFile ("launcher").getNonexistentSibling();
};
} // namespace

TEST_F (DesktopAppLauncherTest, StartsTheProgramWithoutAShellOrArguments)
{
    // Shell metacharacters in the folder would run a command if a shell saw the path.
    const auto folder = root.getChildFile ("a b;$(touch injected)'\"`touch injected`");
    const auto started = root.getChildFile ("started");
    const auto program = writeFakeProgram (folder, started);
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    const ScopedInstallPath install (folder.getFullPathName());
    const auto found = DesktopAppLauncher::findDesktopAppExecutable ({});
    ASSERT_EQ (found, program);

    ASSERT_EQ (DesktopAppLauncher::launch (found), DesktopAppLauncher::Outcome::started);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return started.existsAsFile(); }));
    EXPECT_EQ (started.loadFileAsString().trim(), "0");

    // The program is nobody's child here: no zombie of it can be left behind.
    int status = 0;
    EXPECT_EQ (::waitpid (-1, &status, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
    EXPECT_FALSE (cwd.getChildFile ("injected").exists());
    EXPECT_FALSE (folder.getChildFile ("injected").exists());
}

TEST_F (DesktopAppLauncherTest, OnlyARegularExecutableFileAtAnAbsolutePathIsFound)
{
    root.createDirectory();
    const auto plain = root.getChildFile ("plain/Vorn");
    plain.create();
    ::chmod (plain.getFullPathName().toRawUTF8(), 0644);
    const auto folder = root.getChildFile ("folder/Vorn");
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

    using O = DesktopAppLauncher::Outcome;
    const struct
    {
        const char* what;
        juce::File file;
        O outcome;
    } cases[] = {
        { "missing file", root.getChildFile ("missing/Vorn"), O::notFound },
        { "file without the execute bit", plain, O::notFound },
        { "a folder named Vorn", folder, O::notFound },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DesktopAppLauncher::launch (c.file), c.outcome) << c.what;

    const ScopedInstallPath relative ("some/relative/folder");
    EXPECT_FALSE (DesktopAppLauncher::isRunnable (DesktopAppLauncher::findDesktopAppExecutable ({})));
}

TEST_F (DesktopAppLauncherTest, AnExecutableThatCannotBeStartedIsALaunchFailure)
{
    // Executable, but its interpreter does not exist: the exec itself fails.
    const auto program = root.getChildFile ("broken/Vorn");
    program.create();
    program.replaceWithText ("#!/nonexistent/interpreter\n", false, false, "\n");
    ::chmod (program.getFullPathName().toRawUTF8(), 0755);

    EXPECT_EQ (DesktopAppLauncher::launch (program), DesktopAppLauncher::Outcome::launchFailed);
}

TEST_F (DesktopAppLauncherTest, TheLookupOrderAndTheNotFoundText)
{
    const ScopedInstallPath none ({});

    // The preference names the folder when the variable is not set.
    EXPECT_EQ (DesktopAppLauncher::findDesktopAppExecutable ("/opt/tools/vorn").getFullPathName(), "/opt/tools/vorn/Vorn");

    // Nothing installed: the install step's first folder is where it is expected.
    const auto expected = DesktopAppLauncher::findDesktopAppExecutable ({});
    EXPECT_EQ (expected, TestEnvironment::home().getChildFile (".local/lib/vorn/Vorn"));

    // Installed there, it is found there.
    const auto started = root.getChildFile ("started");
    EXPECT_EQ (DesktopAppLauncher::findDesktopAppExecutable ({}), writeFakeProgram (expected.getParentDirectory(), started));
    expected.deleteFile();

    EXPECT_EQ (DesktopAppLauncher::notFoundMessage (expected),
               "Could not find the Vorn desktop app.\n\nExpected location:\n" + expected.getFullPathName()
                   + "\n\nPlease make sure the Vorn desktop app is installed.");
    EXPECT_EQ (juce::StringArray::fromLines (DesktopAppLauncher::notFoundMessage (expected)).size(), 6);
}
