#include "downloads/DownloadThread.h"
#include "framework/DisplayPresence.h"
#include "tests/support/JucePrinters.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PackListServer.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace
{
using Entries = juce::Array<juce::var>;

struct DownloadThreadTest : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (served.isRunning());
        location = clearedFolderForThisTest ("pack-sync").getChildFile ("Vorn");
        ASSERT_TRUE (location.createDirectory());

        served.addFile ("big.bin", 400000);
        served.addFile ("kick.wav", 2000);
    }

    juce::String listWith (const juce::String& name, const juce::String& firstPath)
    {
        return served.publish (name, PackListServer::listOf ({
            PackListServer::item ("1", "Deep", Entries {
                PackListServer::entry ("/Vorn/Samples/Deep", "Big.wav", served.url (firstPath)),
                PackListServer::entry ("/Vorn/Samples/Deep", "Kick.wav", served.url ("/files/kick.wav")) }) }));
    }

    static void pressCancel (juce::AlertWindow& window)
    {
        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
                button->triggerClick();
    }

    juce::StringArray filesBelow (const juce::File& folder) const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            names.add (entry.getFile().getRelativePathFrom (folder));

        return names;
    }

    PackListServer served { "pack-sync" };
    juce::File location;
};
} // namespace

TEST_F (DownloadThreadTest, CancelEndsABlockedFileAtOnceLeavesNoPartAndStillCompletes)
{
    const auto samples = listWith ("samples.json", "/stall/big.bin");
    const auto oneShots = listWith ("oneshots.json", "/files/big.bin");
    auto completions = std::make_shared<std::atomic<int>> (0);

    DownloadThread sync (samples.toStdString(), oneShots.toStdString(), {}, location, {}, {}, [completions] { ++*completions; });
    sync.launch();

    auto* window = sync.getAlertWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Downloading samples");
    EXPECT_TRUE (window->isCurrentlyModal());

    ASSERT_TRUE (served.server->waitForLogLine ("HOLD /stall/big.bin"));
    EXPECT_EQ (sync.getStatusMessage(), "Downloading Samples...");

    const auto start = std::chrono::steady_clock::now();
    pressCancel (*window);
    ASSERT_TRUE (runMessageLoopUntil ([completions] { return completions->load() == 1; }, 5000));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));

    EXPECT_TRUE (sync.wasCancelledByUser());
    EXPECT_FALSE (sync.isJobRunning());
    EXPECT_TRUE (filesBelow (location).isEmpty()) << filesBelow (location).joinIntoString (", ");

    // Nothing after the cancelled file is fetched, not even the next category's list.
    EXPECT_EQ (served.server->countGets ("/files/kick.wav"), 0);
    EXPECT_EQ (served.server->countGets ("/files/oneshots.json"), 0);
    EXPECT_TRUE (runMessageLoopUntil ([window] { return ! window->isVisible(); }, 5000));
}

TEST_F (DownloadThreadTest, TheCounterLineFollowsThePacksAndTheWindowClosesAtTheEnd)
{
    const auto samples = listWith ("samples.json", "/drip/200000/big.bin");
    auto completions = std::make_shared<std::atomic<int>> (0);

    DownloadThread sync (samples.toStdString(), {}, {}, location, {}, {}, [completions] { ++*completions; });
    sync.launch();

    ASSERT_TRUE (runMessageLoopUntil ([&sync] { return sync.getCounterText() == "0 / 1 synced"; }));
    ASSERT_TRUE (runMessageLoopUntil ([completions] { return completions->load() == 1; }, 20000));

    EXPECT_FALSE (sync.wasCancelledByUser());
    EXPECT_EQ (filesBelow (location).size(), 2);
    EXPECT_TRUE (runMessageLoopUntil ([&sync] { return ! sync.getAlertWindow()->isVisible(); }));
}

TEST_F (DownloadThreadTest, TheOwnersStopEndsTheSyncWithoutWaitingForTheServer)
{
    auto completions = std::make_shared<std::atomic<int>> (0);
    auto sync = std::make_unique<DownloadThread> (listWith ("samples.json", "/stall/big.bin").toStdString(), std::string(),
                                                  std::string(), location, juce::String(), juce::String(),
                                                  [completions] { ++*completions; });
    sync->launch();
    ASSERT_TRUE (served.server->waitForLogLine ("HOLD /stall/big.bin"));

    const auto start = std::chrono::steady_clock::now();
    sync.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
    EXPECT_TRUE (filesBelow (location).isEmpty());

    // The completion was posted all the same.
    EXPECT_TRUE (runMessageLoopUntil ([completions] { return completions->load() == 1; }));
}

TEST (DownloadThreadHeadless, WithoutADisplayTheSyncRunsWithoutAWindow)
{
    // JUCE's windows cannot be built without a display, so this runs in a second
    // process of this program that has none.
    TestPeer::Options options;
    options.withoutDisplay = true;
    TestPeer peer ("DownloadThreadPeer.DISABLED_NoDisplay", options);
    ASSERT_TRUE (peer.hasStarted());
    EXPECT_TRUE (peer.succeeded (60000)) << peer.getOutput();
}

/** The second process of the test above; runs only when started by it. */
TEST (DownloadThreadPeer, DISABLED_NoDisplay)
{
    ASSERT_FALSE (pluvex::hasDisplay());

    PackListServer served ("headless");
    ASSERT_TRUE (served.isRunning());
    const auto location = TestEnvironment::home().getChildFile ("headless").getChildFile ("Vorn");
    ASSERT_TRUE (location.createDirectory());
    const auto list = served.publish ("samples.json", PackListServer::listOf ({
        PackListServer::item ("1", "Deep", Entries { PackListServer::entry ("/Vorn/Samples", "Kick.wav", served.addFile ("kick.wav")) }) }));

    auto completions = std::make_shared<std::atomic<int>> (0);
    DownloadThread sync (list.toStdString(), {}, {}, location, {}, {}, [completions] { ++*completions; });
    EXPECT_EQ (sync.getAlertWindow(), nullptr);

    sync.launch();
    ASSERT_TRUE (runMessageLoopUntil ([completions] { return completions->load() == 1; }));
    EXPECT_TRUE (location.getChildFile ("Samples/Kick.wav").existsAsFile());
}
