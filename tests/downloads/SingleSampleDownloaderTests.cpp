#include "downloads/SingleSampleDownloader.h"
#include "platform/FileRevealer.h"
#include "tests/support/FakeDesktopTools.h"
#include "tests/support/FolderListing.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestFolder.h"
#include "tests/support/ZipFixture.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace
{
struct SingleSampleDownloaderTest : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (served.isReady());
        folder = clearedFolderForThisTest ("single").getChildFile ("Vorn");
    }

    /** Runs one download to its end; its answer. */
    bool fetch (const juce::String& path, const juce::String& name, SingleSampleDownloader::CancelQuery cancel = {})
    {
        SingleSampleDownloader downloader (served.url (path), folder.getFullPathName(), name,
                                           [this] (float p) { lastProgress = p; }, std::move (cancel));
        auto answer = downloader.downloadSampleAsync();
        return answer.get();
    }

    ServedAudio& served = ServedAudio::get();
    juce::File folder;
    std::atomic<float> lastProgress { -1.0f };
};
} // namespace

TEST_F (SingleSampleDownloaderTest, AWholeBodyReplacesNothingAndLeavesNoTemporaryFile)
{
    // An interrupted earlier run left its temporary file: it does not end up in front.
    ASSERT_TRUE (folder.getChildFile ("Kick.tmp").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("Kick.tmp").replaceWithText ("stale bytes of an earlier run"));

    EXPECT_TRUE (fetch ("/files/tone44k.wav", "Kick.wav"));
    EXPECT_TRUE (folder.getChildFile ("Kick.wav").hasIdenticalContentTo (served.folder().getChildFile ("tone44k.wav")));
    EXPECT_EQ (namesIn (folder), juce::StringArray ("Kick.wav"));
    EXPECT_EQ (lastProgress.load(), 100.0f);

    // A body without an announced length counts when it ended cleanly.
    EXPECT_TRUE (fetch ("/chunked/tone48k.wav", "C# Stab.wav"));
    EXPECT_TRUE (folder.getChildFile ("C# Stab.wav").hasIdenticalContentTo (served.folder().getChildFile ("tone48k.wav")));

    // An existing file is not fetched again.
    served.server().clearLog();
    lastProgress = -1.0f;
    EXPECT_FALSE (fetch ("/files/tone48k.wav", "Kick.wav"));
    EXPECT_EQ (lastProgress.load(), 100.0f);
    EXPECT_EQ (served.server().countGets ("/files/"), 0);
}

TEST_F (SingleSampleDownloaderTest, FailedTransfersLeaveNeitherTargetNorTemporaryFile)
{
    for (const auto* path : { "/status/404/tone44k.wav", "/short/tone44k.wav", "/chunkedshort/tone44k.wav",
                              "/html/tone44k.wav?x", "/files/missing.wav" })
    {
        const bool fetched = fetch (path, "Kick.wav");
        const auto html = juce::String (path).startsWith ("/html");

        // A 200 with a web page is a whole body: the caller's check of the file is what tells.
        EXPECT_EQ (fetched, html) << path;

        if (html)
            folder.getChildFile ("Kick.wav").deleteFile();

        EXPECT_TRUE (namesIn (folder).isEmpty()) << path << ": " << namesIn (folder).joinIntoString (", ");
    }
}

TEST_F (SingleSampleDownloaderTest, CancelEndsABlockedTransferAtOnceAndLeavesNoFile)
{
    // Through the caller's query, checked between pieces of a slow body.
    std::atomic<bool> stopNow { false };
    SingleSampleDownloader slow (served.url ("/slow/50/long44k.wav?cancel=query"), folder.getFullPathName(), "Long.wav",
                                 [&stopNow] (float p) { if (p > 0.0f) stopNow = true; }, [&stopNow] { return stopNow.load(); });
    EXPECT_FALSE (slow.downloadSampleAsync().get());
    EXPECT_TRUE (namesIn (folder).isEmpty()) << namesIn (folder).joinIntoString (", ");

    // Through cancel(), while the read waits on a stalled server; and the destructor
    // of a running download returns as soon as the download has ended.
    for (const auto* how : { "cancel", "destroy" })
    {
        const auto path = "/stall/long44k.wav?how=" + juce::String (how);
        auto downloader = std::make_unique<SingleSampleDownloader> (served.url (path), folder.getFullPathName(),
                                                                    "Long.wav", nullptr, nullptr);
        auto answer = downloader->downloadSampleAsync();
        ASSERT_TRUE (served.server().waitForLogLine ("HOLD " + path));

        const auto start = std::chrono::steady_clock::now();

        if (juce::String (how) == "cancel")
        {
            downloader->cancel();
            EXPECT_FALSE (answer.get());
        }

        downloader.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5)) << how;
        EXPECT_TRUE (namesIn (folder).isEmpty()) << how << ": " << namesIn (folder).joinIntoString (", ");
    }
}

TEST_F (SingleSampleDownloaderTest, ArchivesAreUnpackedAndTheirFolderShown)
{
    FakeDesktopTools desktop;
    ASSERT_TRUE (ZipFixture::write (served.folder().getChildFile ("pack.zip"),
                                    { ZipFixture::file ("Pack/Kick.wav"), ZipFixture::file ("Pack/Snare.wav", 500, 2) }));
    ASSERT_TRUE (served.folder().getChildFile ("riff.mid").replaceWithText ("MThd"));

    EXPECT_TRUE (fetch ("/files/pack.zip", "pack.zip"));
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "Kick.wav", "Snare.wav" }));
    ASSERT_TRUE (desktop.waitForCall ("['" + FileRevealer::fileURI (folder) + "']"));

    EXPECT_TRUE (fetch ("/files/riff.mid", "riff.mid"));
    ASSERT_TRUE (desktop.waitForCall ("['" + FileRevealer::fileURI (folder.getChildFile ("riff.mid")) + "']"));
}

TEST_F (SingleSampleDownloaderTest, FoldersAndNamesThatCannotBeUsedFailBeforeAnyRequest)
{
    served.server().clearLog();

    struct Case { juce::String url, folder, name; };
    const Case cases[] = {
        { served.url ("/files/tone44k.wav"), "", "Kick.wav" },
        { served.url ("/files/tone44k.wav"), "relative/Vorn", "Kick.wav" },
        { served.url ("/files/tone44k.wav"), folder.getFullPathName(), ".." },
        { served.url ("/files/tone44k.wav"), folder.getFullPathName(), "" },
        { "ftp://127.0.0.1/tone44k.wav", folder.getFullPathName(), "Kick.wav" },
        { "", folder.getFullPathName(), "Kick.wav" },
    };

    for (const auto& c : cases)
    {
        SingleSampleDownloader downloader (c.url, c.folder, c.name, nullptr, nullptr);
        EXPECT_FALSE (downloader.downloadSampleAsync().get()) << c.folder << " / " << c.name;
    }

    EXPECT_EQ (served.server().countGets ("/files/"), 0);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());

    // Only one download per object.
    SingleSampleDownloader once (served.url ("/files/tone44k.wav"), folder.getFullPathName(), "Once.wav", nullptr, nullptr);
    auto first = once.downloadSampleAsync();
    EXPECT_FALSE (once.downloadSampleAsync().get());
    EXPECT_TRUE (first.get());
}
