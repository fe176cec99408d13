#include "framework/TemporaryFileWriter.h"
#include "tests/support/FolderListing.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/TestFolder.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

using pluvex::TemporaryFileWriter;
using Sync = TemporaryFileWriter::Sync;

namespace
{
juce::File freshFolder()
{
    auto folder = clearedFolderForThisTest ("writer");
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (TemporaryFileWriter, CommitReplacesTheTargetWholeAndLeavesNothingBeside)
{
    const auto folder = freshFolder();
    const auto target = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (target.replaceWithText ("the old, longer content"));

    {
        TemporaryFileWriter writer (target, Sync::toDisk);
        ASSERT_TRUE (writer.openedOk());
        EXPECT_TRUE (writer.write ("new", 3));

        // Until the commit the old file is untouched.
        EXPECT_EQ (target.loadFileAsString(), "the old, longer content");
        EXPECT_TRUE (writer.commit (3));
    }

    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_EQ (namesIn (folder), juce::StringArray { "kick.wav" });
}

TEST (TemporaryFileWriter, EveryFailureKeepsTheOldFileAndRemovesTheTemporary)
{
    const auto folder = freshFolder();
    const auto target = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (target.replaceWithText ("old"));

    {
        // Fewer bytes than the caller expected: a body that ended early.
        TemporaryFileWriter writer (target, Sync::toDisk);
        writer.write ("ne", 2);
        EXPECT_FALSE (writer.commit (3));
    }
    {
        // Given up: a cancel or a read error.
        TemporaryFileWriter writer (target, Sync::toDisk);
        writer.write ("new", 3);
        writer.discard();
        EXPECT_FALSE (writer.commit());
    }
    {
        // Never committed: the writer went with an exception or an early return.
        TemporaryFileWriter writer (target, Sync::toDisk);
        writer.write ("new", 3);
    }

    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (namesIn (folder), juce::StringArray { "kick.wav" });

    // A target that cannot be replaced (a folder in its place) fails the rename.
    const auto blocked = folder.getChildFile ("taken");
    ASSERT_TRUE (blocked.getChildFile ("inside.txt").create().wasOk());
    {
        TemporaryFileWriter writer (blocked, Sync::bySystem);
        writer.write ("new", 3);
        EXPECT_FALSE (writer.commit());
    }
    EXPECT_TRUE (blocked.getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "kick.wav", "taken" }));

    // A full disk: the buffered bytes cannot all reach the file.
    {
        TemporaryFileWriter writer (target, Sync::bySystem, 64);
        const juce::MemoryBlock content (4096, true);
        const ScopedFileSizeLimit full (1024);
        writer.write (content.getData(), content.getSize());
        EXPECT_FALSE (writer.commit());
    }
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "kick.wav", "taken" }));

    // A folder that does not exist: nothing opens, nothing is written anywhere.
    TemporaryFileWriter writer (folder.getChildFile ("missing").getChildFile ("kick.wav"), Sync::bySystem);
    EXPECT_FALSE (writer.openedOk());
    EXPECT_FALSE (writer.write ("new", 3));
    EXPECT_FALSE (writer.commit());
}

TEST (TemporaryFileWriter, AStaleNamedTemporaryIsEmptiedNotAppendedTo)
{
    const auto folder = freshFolder();
    const auto target = folder.getChildFile ("Kick.wav");
    const auto temporary = folder.getChildFile ("Kick.tmp");
    ASSERT_TRUE (temporary.replaceWithText ("left by an interrupted run"));

    TemporaryFileWriter writer (target, temporary, Sync::bySystem);
    writer.write ("RIFF", 4);
    ASSERT_TRUE (writer.commit (4));

    EXPECT_EQ (target.loadFileAsString(), "RIFF");
    EXPECT_FALSE (temporary.exists());
}

TEST (TemporaryFileWriter, StreamWritersAreCountedAndCheckedToo)
{
    const auto folder = freshFolder();
    const auto target = folder.getChildFile ("settings.pref");

    TemporaryFileWriter writer (target, Sync::toDisk);
    writer.getStream().writeString ("abc"); // with its terminating zero
    EXPECT_EQ (writer.getBytesWritten(), 4);
    ASSERT_TRUE (writer.finish());

    // Finished but not yet renamed: the caller may look at the temporary file.
    EXPECT_EQ (writer.getTemporaryFile().getSize(), 4);
    EXPECT_FALSE (target.exists());
    ASSERT_TRUE (writer.commit());
    EXPECT_EQ (target.getSize(), 4);
}
