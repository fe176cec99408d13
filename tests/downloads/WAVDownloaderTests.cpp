#include "downloads/WAVDownloader.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
class WAVDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (served.isReady());
        folder = TestEnvironment::home().getChildFile ("downloads-" + juce::String (++counter)).getChildFile ("Processed");
    }

    bool waitUntilIdle (int timeoutMs = 20000) { return downloader.waitForThreadToExit (timeoutMs); }

    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        return names;
    }

    juce::File source (const juce::String& name) const { return served.folder().getChildFile (name); }

    ServedAudio& served = ServedAudio::get();
    WAVDownloader downloader;
    juce::File folder;
    static inline int counter = 0;
};
} // namespace

TEST (WAVDownloaderNames, NameIsTheCleanedLastPathSegmentWithoutQuery)
{
    struct Case { const char* url; const char* name; };

    for (const auto& c : { Case { "http://127.0.0.1/a/b/kick.wav?token=abc&x=1", "kick.wav" },
                           Case { "http://127.0.0.1/a/kick.wav#part", "kick.wav" },
                           Case { "http://127.0.0.1/a/sn:are*1?.wav", "snare1" },
                           Case { "http://127.0.0.1/a/", "" },
                           Case { "http://127.0.0.1", "" },
                           Case { "http://127.0.0.1/a/..", "" },
                           Case { "http://127.0.0.1/a/.", "" } })
        EXPECT_EQ (WAVDownloader::fileNameFor (juce::URL (c.url)), juce::String (c.name)) << c.url;
}

TEST_F (WAVDownloaderTest, SavesTheBodyUnderTheNameWithoutQueryInAFolderItCreates)
{
    ASSERT_FALSE (folder.exists());
    downloader.startDownload (juce::URL (served.url ("/files/tone44k.wav?token=abc")), folder);
    ASSERT_TRUE (waitUntilIdle());

    const auto saved = folder.getChildFile ("tone44k.wav");
    EXPECT_TRUE (downloader.isFinished());
    EXPECT_EQ (downloader.getDestination(), saved);
    EXPECT_TRUE (saved.hasIdenticalContentTo (source ("tone44k.wav")));
    EXPECT_EQ (filesInFolder(), juce::StringArray { "tone44k.wav" });

    // A second download of the same name replaces the file instead of appending.
    downloader.startDownload (juce::URL (served.url ("/files/tone48k.wav?name=x")), folder);
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (saved.replaceWithText ("old"));
    downloader.startDownload (juce::URL (served.url ("/redirect/2/tone44k.wav")), folder);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (saved.hasIdenticalContentTo (source ("tone44k.wav")));
}

TEST_F (WAVDownloaderTest, FailedTransfersLeaveNoFile)
{
    for (const auto& path : { "/status/404/tone44k.wav", "/short/tone44k.wav", "/files/missing.wav", "/files/" })
    {
        downloader.startDownload (juce::URL (served.url (path)), folder);
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_FALSE (downloader.isFinished()) << path;
        EXPECT_TRUE (filesInFolder().isEmpty()) << path << ": " << filesInFolder().joinIntoString (", ");
    }
}

TEST_F (WAVDownloaderTest, OversizedAndDripFedBodiesEndWithoutAFile)
{
    // The loader's cap, announced: refused as soon as the headers arrive.
    downloader.startDownload (juce::URL (served.url ("/announce/5368709120/big.wav")), folder);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_FALSE (downloader.isFinished());
    EXPECT_TRUE (filesInFolder().isEmpty()) << filesInFolder().joinIntoString (", ");

    // Actual size and rate, with limits a test can reach: a body that never ends and one
    // that arrives at 150 bytes a second both stop, and the temporary file goes.
    HttpGet::Options limits;
    limits.maxBodyBytes = 1024 * 1024;
    limits.lowSpeedBytesPerSecond = 1000;
    limits.lowSpeedSeconds = 2;
    WAVDownloader limited (limits);

    for (const auto* path : { "/endless/endless.wav", "/drip/150/tone44k.wav" })
    {
        limited.startDownload (juce::URL (served.url (path)), folder);
        ASSERT_TRUE (limited.waitForThreadToExit (20000)) << path;
        EXPECT_FALSE (limited.isFinished()) << path;
        EXPECT_TRUE (filesInFolder().isEmpty()) << path << ": " << filesInFolder().joinIntoString (", ");
    }
}

TEST_F (WAVDownloaderTest, AStopMidDownloadLeavesNoFileAndARestartWaitsForTheOldRun)
{
    downloader.startDownload (juce::URL (served.url ("/stall/long44k.wav?run=1")), folder);
    ASSERT_TRUE (served.server().waitForLogLine ("HOLD /stall/long44k.wav?run=1"));

    // The stop wakes the blocked transfer at once, long before the stall would time out.
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (downloader.stopDownload (3000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    EXPECT_FALSE (downloader.isFinished());
    EXPECT_TRUE (filesInFolder().isEmpty()) << filesInFolder().joinIntoString (", ");

    downloader.startDownload (juce::URL (served.url ("/slow/20/long44k.wav?run=2")), folder);
    ASSERT_TRUE (served.server().waitForLogLine ("GET /slow/20/long44k.wav?run=2"));

    // An empty URL leaves the running download alone.
    downloader.startDownload (juce::URL(), folder);
    EXPECT_TRUE (downloader.isThreadRunning());

    downloader.startDownload (juce::URL (served.url ("/files/tone48k.wav")), folder);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (downloader.isFinished());
    EXPECT_EQ (filesInFolder(), juce::StringArray { "tone48k.wav" });
}
