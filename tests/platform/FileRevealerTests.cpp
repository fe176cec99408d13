#include "platform/FileRevealer.h"
#include "tests/support/FakeDesktopTools.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
juce::File freshFolder (const juce::String& name)
{
    auto folder = TestEnvironment::home().getChildFile ("reveal").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (FileRevealer, TheFileManagerIsAskedToShowTheItemByItsURI)
{
    FakeDesktopTools desktop;
    const auto folder = freshFolder ("C# Keys & 'quotes'");
    const auto file = folder.getChildFile ("kick 1.wav");
    ASSERT_TRUE (file.create().wasOk());

    ASSERT_TRUE (FileRevealer::reveal (file));
    const auto uri = FileRevealer::fileURI (file);
    ASSERT_TRUE (desktop.waitForCall (uri));

    EXPECT_TRUE (uri.endsWith ("/C%23%20Keys%20%26%20%27quotes%27/kick%201.wav")) << uri;
    EXPECT_EQ (desktop.calls(), juce::StringArray ("gdbus\tcall\t--session\t--timeout\t5\t--dest\torg.freedesktop.FileManager1"
                                                    "\t--object-path\t/org/freedesktop/FileManager1"
                                                    "\t--method\torg.freedesktop.FileManager1.ShowItems\t['" + uri + "']\t"));

    // A folder that does not exist is not revealed at all.
    EXPECT_FALSE (FileRevealer::reveal (folder.getChildFile ("missing")));
}

TEST (FileRevealer, WithoutAFileManagerOnTheBusTheOpenerShowsTheFolder)
{
    FakeDesktopTools desktop;
    const auto folder = freshFolder ("fallback");
    const auto file = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (file.create().wasOk());

    // The bus answers, but no file manager does: the opener gets the file's folder.
    desktop.setBusStatus (1);
    ASSERT_TRUE (FileRevealer::reveal (file));
    ASSERT_TRUE (desktop.waitForCall ("xdg-open\t"));
    EXPECT_EQ (desktop.calls().size(), 2);
    EXPECT_TRUE (desktop.calls()[0].startsWith ("gdbus\t"));
    EXPECT_EQ (desktop.calls()[1], "xdg-open\t" + folder.getFullPathName());

    // No bus at all: the bus is not tried, and a folder is opened itself.
    desktop.log.deleteFile();
    desktop.setBusAvailable (false);
    ASSERT_TRUE (FileRevealer::reveal (folder));
    ASSERT_TRUE (desktop.waitForCall ("xdg-open\t"));
    EXPECT_EQ (desktop.calls(), juce::StringArray ("xdg-open\t" + folder.getFullPathName()));
}
