#include "downloads/CopyFilesThread.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFolder.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
struct CopyFilesThreadTest : public ::testing::Test
{
    void SetUp() override
    {
        root = clearedFolderForThisTest ("copy");
        source = root.getChildFile ("Old").getChildFile ("Vorn");
        destination = root.getChildFile ("New").getChildFile ("Vorn");
        ASSERT_TRUE (source.createDirectory());
    }

    void put (const juce::File& folder, const juce::String& path, const juce::String& text)
    {
        const auto file = folder.getChildFile (path);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** Runs a copy to its end, its window included, and returns the thread. */
    std::unique_ptr<CopyFilesThread> copy (const juce::File& from, const juce::File& to)
    {
        auto thread = std::make_unique<CopyFilesThread> (from, to);
        thread->launch();
        EXPECT_TRUE (runMessageLoopUntil ([&thread] { return ! thread->isThreadRunning(); }, 20000));
        return thread;
    }

    static juce::StringArray filesBelow (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                 juce::File::FollowSymlinks::no))
            names.add (entry.getFile().getRelativePathFrom (folder) + "=" + entry.getFile().loadFileAsString());

        names.sort (false);
        return names;
    }

    juce::File root, source, destination;
};
} // namespace

TEST_F (CopyFilesThreadTest, TheTreeMovesAndTheSummaryCountsWhatWasCopied)
{
    put (source, "Samples/Deep/Kick.wav", "kick");
    put (source, "OneShots/Snare.wav", "snare");
    put (source, "Samples/.DS_Store", "finder");

    const auto thread = copy (source, destination);

    EXPECT_EQ (thread->getStatusMessage(), "Completed: 2 files copied, 0 files failed");
    EXPECT_NEAR (thread->getProgress(), 2.0 / 3.0, 1.0e-9);
    EXPECT_EQ (filesBelow (destination), juce::StringArray ({ "OneShots/Snare.wav=snare", "Samples/Deep/Kick.wav=kick" }));

    // What was copied is gone from the old folder; what was not (the Finder's file) stays.
    EXPECT_EQ (filesBelow (source), juce::StringArray ("Samples/.DS_Store=finder"));
    EXPECT_FALSE (source.getChildFile ("OneShots").exists());
}

TEST_F (CopyFilesThreadTest, ExistingFilesAreNeverOverwrittenAndOnlyIdenticalOnesLetTheOriginalGo)
{
    put (source, "Samples/Same.wav", "same");
    put (source, "Samples/Differs.wav", "old take");
    put (destination, "Samples/Same.wav", "same");
    put (destination, "Samples/Differs.wav", "new take");

    const auto thread = copy (source, destination);

    EXPECT_EQ (thread->getStatusMessage(), "Completed: 2 files copied, 0 files failed");
    EXPECT_EQ (filesBelow (destination), juce::StringArray ({ "Samples/Differs.wav=new take", "Samples/Same.wav=same" }));
    EXPECT_EQ (filesBelow (source), juce::StringArray ("Samples/Differs.wav=old take"));
}

TEST_F (CopyFilesThreadTest, AFailingFileKeepsItsSourceAndTheRestMoves)
{
    put (source, "Samples/Kick.wav", "kick");
    put (source, "Samples/Blocked.wav", "blocked");

    // A folder where the copy has to go: that file cannot be written.
    ASSERT_TRUE (destination.getChildFile ("Samples/Blocked.wav/inside").createDirectory());

    const auto thread = copy (source, destination);

    EXPECT_EQ (thread->getStatusMessage(), "Completed: 1 files copied, 1 files failed");
    EXPECT_EQ (filesBelow (source), juce::StringArray ("Samples/Blocked.wav=blocked"));
    EXPECT_EQ (filesBelow (destination), juce::StringArray ("Samples/Kick.wav=kick"));
}

TEST_F (CopyFilesThreadTest, SameOrNestedFoldersCopyAndRemoveNothing)
{
    put (source, "Samples/Kick.wav", "kick");
    const auto before = filesBelow (source);
    const auto link = root.getChildFile ("link-to-old");
    ASSERT_TRUE (source.createSymbolicLink (link, true));

    for (const auto& to : { source, source.getChildFile ("Samples/Vorn"), source.getParentDirectory(), link })
    {
        const auto thread = copy (source, to);
        EXPECT_TRUE (thread->getStatusMessage().isEmpty()) << to.getFullPathName();
        EXPECT_EQ (filesBelow (source), before) << to.getFullPathName();
    }

    EXPECT_FALSE (source.getChildFile ("Samples/Vorn").exists());
}

TEST_F (CopyFilesThreadTest, LinksAreNotFollowedIntoFolders)
{
    put (source, "Samples/Kick.wav", "kick");
    put (root, "Elsewhere/Mine.wav", "not the library's");

    // A loop and a way out of the old folder: neither is walked, neither loses anything.
    ASSERT_TRUE (source.createSymbolicLink (source.getChildFile ("Samples/Loop"), true));
    ASSERT_TRUE (root.getChildFile ("Elsewhere").createSymbolicLink (source.getChildFile ("Out"), true));

    const auto thread = copy (source, destination);

    EXPECT_EQ (thread->getStatusMessage(), "Completed: 1 files copied, 0 files failed");
    EXPECT_EQ (filesBelow (destination), juce::StringArray ("Samples/Kick.wav=kick"));
    EXPECT_EQ (filesBelow (root.getChildFile ("Elsewhere")), juce::StringArray ("Mine.wav=not the library's"));
    EXPECT_TRUE (source.getChildFile ("Out").isSymbolicLink());
}

TEST_F (CopyFilesThreadTest, CancelKeepsTheSourceEvenDuringTheSummary)
{
    put (source, "Samples/Kick.wav", "kick");

    CopyFilesThread thread (source, destination);
    thread.launch();

    // The copy is done and the summary shows; Cancel there still removes nothing.
    ASSERT_TRUE (runMessageLoopUntil ([&thread] { return thread.getStatusMessage().startsWith ("Completed"); }));
    auto* window = thread.getAlertWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Copying Files");

    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->triggerClick();

    ASSERT_TRUE (runMessageLoopUntil ([&thread] { return ! thread.isThreadRunning(); }));
    EXPECT_TRUE (thread.wasCancelledByUser());
    EXPECT_EQ (filesBelow (source), juce::StringArray ("Samples/Kick.wav=kick"));
    EXPECT_EQ (filesBelow (destination), juce::StringArray ("Samples/Kick.wav=kick"));

    // An empty old folder shows no summary and stays.
    const auto empty = root.getChildFile ("Empty");
    ASSERT_TRUE (empty.createDirectory());
    EXPECT_TRUE (copy (empty, destination)->getStatusMessage().isEmpty());
    EXPECT_TRUE (empty.isDirectory());
}
