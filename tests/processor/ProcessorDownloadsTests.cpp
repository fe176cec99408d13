#include "processor/PluvexAudioProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PackListServer.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace
{
using Entries = juce::Array<juce::var>;

juce::File freshFolder (const juce::String& name)
{
    auto folder = TestEnvironment::home().getChildFile ("processor-downloads").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (ProcessorDownloads, ASecondSyncWhileOneRunsIsDroppedAndTheDestructorEndsTheFirst)
{
    PackListServer served ("processor-sync");
    ASSERT_TRUE (served.isRunning());
    served.addFile ("big.bin", 300000);
    const auto location = freshFolder ("sync").getChildFile ("Vorn");
    const auto list = served.publish ("samples.json", PackListServer::listOf ({
        PackListServer::item ("1", "Deep", Entries { PackListServer::entry ("/Vorn/Samples", "Big.wav", served.url ("/stall/big.bin")) }) }));

    auto processor = std::make_unique<PluvexAudioProcessor>();
    auto first = std::make_shared<std::atomic<int>> (0);
    auto second = std::make_shared<std::atomic<int>> (0);

    EXPECT_TRUE (processor->startPackSync (list.toStdString(), {}, {}, location, {}, {}, [first] { ++*first; }));
    ASSERT_TRUE (served.server->waitForLogLine ("HOLD /stall/big.bin"));
    EXPECT_TRUE (processor->isPackSyncRunning());

    // Dropped: its completion is released without being called, the first runs on.
    EXPECT_FALSE (processor->startPackSync (list.toStdString(), {}, {}, location, {}, {}, [second] { ++*second; }));
    EXPECT_EQ (second.use_count(), 1);
    EXPECT_TRUE (processor->isPackSyncRunning());
    EXPECT_EQ (served.server->countGets ("/files/samples.json"), 1);

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
    EXPECT_EQ (location.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    EXPECT_TRUE (runMessageLoopUntil ([first] { return first->load() == 1; }));
    EXPECT_EQ (second->load(), 0);
}

TEST (ProcessorDownloads, OneFolderCopyAtATimeAndTheDestructorKeepsTheSource)
{
    const auto root = freshFolder ("copy");
    const auto source = root.getChildFile ("Old/Vorn");
    const auto kick = source.getChildFile ("Samples/Kick.wav");
    ASSERT_TRUE (kick.getParentDirectory().createDirectory());
    ASSERT_TRUE (kick.replaceWithText ("kick"));

    auto processor = std::make_unique<PluvexAudioProcessor>();
    EXPECT_TRUE (processor->copyExistingFiles (source, root.getChildFile ("New/Vorn")));
    EXPECT_FALSE (processor->copyExistingFiles (source, root.getChildFile ("Other/Vorn")));
    EXPECT_TRUE (processor->isCopyingFiles());

    // The copy is done and its summary shows: the processor going stops it before
    // anything of the old folder is removed.
    ASSERT_TRUE (runMessageLoopUntil ([&root] { return root.getChildFile ("New/Vorn/Samples/Kick.wav").existsAsFile(); }));
    processor.reset();
    EXPECT_EQ (kick.loadFileAsString(), "kick");
    EXPECT_FALSE (root.getChildFile ("Other").exists());
}
