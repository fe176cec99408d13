#include "processor/PluvexAudioProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace
{
// Posted state updates arrive through the message loop.
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return runMessageLoopUntil (condition, timeoutMs);
}

/** Runs every message posted so far: a marker posted now runs after them. */
bool drainPostedMessages()
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return runMessageLoopUntil ([done] { return done->load(); });
}

class SampleLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (served.isReady());
        server().clearLog();
        processor = std::make_unique<PluvexAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
    }

    void TearDown() override { processor.reset(); }

    void play (const juce::String& path, const juce::String& id, double seek = 0.0,
               std::optional<std::pair<double, double>> loop = {}, double tempo = 120.0)
    {
        processor->setNewURLAndPlay (juce::URL (served.url (path)), id, tempo, loop, 3, seek);
    }

    bool loadsFinished() { return waitFor ([this] { return processor->getNumRunningLoads() == 0; }); }
    bool poolIdle() { return waitFor ([this] { return processor->getThreadPool().getNumJobs() == 0; }); }
    bool waitForId (const juce::String& id) { return waitFor ([&] { return processor->getCurrentMP3Id() == id; }); }

    /** Length in samples of the current player. */
    int currentLength()
    {
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        auto* player = processor->getPlayerWhileLocked();
        return player != nullptr ? player->getNumSamples() : 0;
    }

    LocalHttpServer& server() { return served.server(); }

    ServedAudio& served = ServedAudio::get();
    std::unique_ptr<PluvexAudioProcessor> processor;
};
} // namespace

TEST_F (SampleLoadingTest, LoadsAndResamplesToTheDeviceRateAndRecordsTheSample)
{
    play ("/files/tone48k.wav", "A");
    ASSERT_TRUE (waitForId ("A"));
    EXPECT_EQ (currentLength(), 44100);
    EXPECT_TRUE (processor->isPlaying());
    EXPECT_EQ (processor->getCurrentSampleURL().toString (true), served.url ("/files/tone48k.wav"));

    const auto& state = processor->getParameterManager().getState();
    EXPECT_EQ (state.getProperty ("current_mp3_id").toString(), "A");
    EXPECT_EQ (state.getProperty ("current_mp3_url").toString(), served.url ("/files/tone48k.wav"));

    processor->prepareToPlay (48000.0, 512);
    play ("/files/tone44k.wav", "B");
    ASSERT_TRUE (waitForId ("B"));
    EXPECT_EQ (currentLength(), 48001);

    play ("/files/tone.mp3", "C");
    ASSERT_TRUE (waitForId ("C"));
    EXPECT_GT (currentLength(), 48000);

    // The current sample again only restarts it: no new download.
    EXPECT_EQ (server().countGets ("/files/tone.mp3"), 1);
    play ("/files/tone.mp3", "C");
    EXPECT_EQ (processor->getNumRunningLoads(), 0);
    EXPECT_EQ (server().countGets ("/files/tone.mp3"), 1);
}

TEST_F (SampleLoadingTest, PrefetchedSamplesInstallAtOnceWithoutAnotherDownload)
{
    processor->downloadMP3 (juce::URL (served.url ("/files/tone48k.wav")));
    processor->downloadMP3 (juce::URL (served.url ("/files/tone44k.wav")));
    ASSERT_TRUE (poolIdle());
    EXPECT_EQ (server().countGets ("/files/tone48k.wav"), 1);

    for (auto [path, id] : { std::pair { "/files/tone48k.wav", "A" }, std::pair { "/files/tone44k.wav", "B" },
                             std::pair { "/files/tone48k.wav", "A2" } })
    {
        play (path, id);
        EXPECT_EQ (processor->getCurrentMP3Id(), id) << "installed on the spot";
        EXPECT_EQ (processor->getNumRunningLoads(), 0);
        EXPECT_EQ (currentLength(), 44100);

        // The player plays the cached buffer itself, not a copy of it.
        const auto cached = processor->getSampleCache().find (served.url (path));
        ASSERT_TRUE (cached.has_value());
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        EXPECT_EQ (processor->getPlayerWhileLocked()->getSamples().get(), cached->samples.get());
    }

    EXPECT_EQ (server().countGets ("/files/tone48k.wav"), 1);
    EXPECT_EQ (server().countGets ("/files/tone44k.wav"), 1);

    // Asked for again while its pre-fetch is pending, a sample gets no second job. The
    // server holds this answer, so the first job cannot end before the second request.
    const juce::URL held (served.url ("/stall/tone48k.wav"));
    processor->downloadMP3 (held);
    processor->downloadMP3 (held);
    EXPECT_EQ (processor->getThreadPool().getNumJobs(), 1);
}

TEST_F (SampleLoadingTest, APendingPrefetchIgnoresPlayAndAFailedOneFallsBackToTheLoader)
{
    const juce::URL slow (served.url ("/slow/20/tone48k.wav"));
    processor->downloadMP3 (slow);
    EXPECT_TRUE (processor->isCachedOrPending (slow));

    play ("/slow/20/tone48k.wav", "pending");
    EXPECT_EQ (processor->getNumRunningLoads(), 0);
    ASSERT_TRUE (poolIdle());
    EXPECT_TRUE (processor->getCurrentMP3Id().isEmpty());

    play ("/slow/20/tone48k.wav", "ready");
    EXPECT_EQ (processor->getCurrentMP3Id(), "ready");
    EXPECT_EQ (server().countGets ("/slow/20/tone48k.wav"), 1);

    // A pre-fetch of a page that is not audio leaves nothing pending.
    const juce::URL page (served.url ("/html/tone44k.wav"));
    processor->downloadMP3 (page);
    ASSERT_TRUE (poolIdle());
    EXPECT_FALSE (processor->isCachedOrPending (page));

    // The sixty-first cached sample pushes out the first written.
    for (int i = 0; i < 60; ++i)
        processor->cacheDecodedSample ("http://127.0.0.1:1/" + juce::String (i), juce::AudioBuffer<float> (1, 4), 44100.0);

    EXPECT_FALSE (processor->isCachedOrPending (slow));
    EXPECT_TRUE (processor->isCachedOrPending (juce::URL ("http://127.0.0.1:1/0")));
}

TEST_F (SampleLoadingTest, ANewerRequestStopsTheOlderLoadsAtOnceAndTheLastWins)
{
    // Each stalled transfer would hold the loader for its whole time-out (longer than
    // the waits below) unless the next request stopped it.
    for (int i = 0; i < 5; ++i)
    {
        const auto path = "/stall/long44k.wav?n=" + juce::String (i);
        play (path, "stalled " + juce::String (i));

        if (i == 0)
        {
            ASSERT_TRUE (waitFor ([&] { return server().countGets (path) == 1; }));
        }
    }

    play ("/files/tone44k.wav", "fast");
    ASSERT_TRUE (waitForId ("fast"));
    ASSERT_TRUE (loadsFinished());
    EXPECT_EQ (processor->getCurrentSampleURL().toString (true), served.url ("/files/tone44k.wav"));

    // A cached sample chosen while a load runs is not replaced by that load either.
    processor->cacheDecodedSample (served.url ("/files/cached.wav"), juce::AudioBuffer<float> (2, 777), 44100.0);
    play ("/slow/20/tone48k.wav", "slow again");
    play ("/files/cached.wav", "cached");
    ASSERT_TRUE (loadsFinished());
    ASSERT_TRUE (drainPostedMessages());
    EXPECT_EQ (processor->getCurrentMP3Id(), "cached");
    EXPECT_EQ (currentLength(), 777);
}

TEST_F (SampleLoadingTest, FailedLoadsLeaveTheCurrentSamplePlaying)
{
    play ("/files/tone44k.wav", "good");
    ASSERT_TRUE (waitForId ("good"));

    for (const auto* path : { "/status/404/tone44k.wav", "/short/tone48k.wav", "/html/tone48k.wav", "/files/page.html" })
    {
        play (path, "bad");
        ASSERT_TRUE (loadsFinished());
        ASSERT_TRUE (drainPostedMessages());
        EXPECT_EQ (processor->getCurrentMP3Id(), "good") << path;
        EXPECT_TRUE (processor->isPlaying()) << path;
        EXPECT_EQ (currentLength(), 44100) << path;
    }

    processor->setNewURLAndPlay (juce::URL (served.folder().getChildFile ("tone48k.wav")), "local file", 120.0, {}, 0, 0.0);
    ASSERT_TRUE (loadsFinished());
    EXPECT_EQ (processor->getCurrentMP3Id(), "good");
}

TEST_F (SampleLoadingTest, LoopEndsOnWholeBeatsAndSeeksWrapIntoTheLoop)
{
    // 10.4 s at 120 BPM holds 20 whole beats: the loop ends at 10.0 s.
    const auto file = served.folder().getChildFile ("loop104.wav");
    ASSERT_TRUE (file.existsAsFile() || TestAudioFiles::writeWav (file, 44100.0, 1, 458640));

    processor->getParameterManager().setValue ("should_timestretch", 0.0f);
    play ("/files/loop104.wav", "loop", 0.0, std::pair { 0.0, 100.0 });
    ASSERT_TRUE (waitForId ("loop"));

    auto loopPoints = [this]
    {
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        return processor->getPlayerWhileLocked()->getLoopPoints();
    };

    EXPECT_DOUBLE_EQ (loopPoints().second, 10.0);

    // The same sample again with seek 0 and sync off resumes where it was.
    processor->pausePlayback();
    processor->seekSeconds (3.0);
    play ("/files/loop104.wav", "loop", 0.0, std::pair { 0.0, 100.0 });
    EXPECT_TRUE (processor->isPlaying());
    EXPECT_DOUBLE_EQ (processor->getPlayPositionSeconds(), 3.0);
    EXPECT_EQ (server().countGets ("/files/loop104.wav"), 1);

    // Cached now: a requested end of 8 s stays, and a seek of 12 s wraps to 2 s.
    processor->cacheDecodedSample (served.url ("/files/loop104.wav?again"), TestAudioFiles::read (file), 44100.0);
    play ("/files/loop104.wav?again", "loop again", 12.0, std::pair { 0.0, 5.0 });
    EXPECT_DOUBLE_EQ (loopPoints().second, 5.0);
    EXPECT_FLOAT_EQ (processor->getParameterManager().getValue ("position"), 2.0f);
}

namespace
{
/** Ids of this process's threads, but for JUCE's timer thread, which JUCE starts
    when first asked and keeps until it shuts down. */
std::set<juce::String> threadIds()
{
    std::set<juce::String> ids;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() != "JUCE Timer")
            ids.insert (task.getFileName());

    return ids;
}

/** Threads started since `before` and still running. */
int threadsStartedSince (const std::set<juce::String>& before)
{
    const auto now = threadIds();
    return (int) std::count_if (now.begin(), now.end(), [&] (const auto& id) { return before.count (id) == 0; });
}
} // namespace

TEST (SampleLoadingShutdown, TheDestructorStopsEveryLoadAndLeavesNoThreadBehind)
{
    auto& served = ServedAudio::get();
    ASSERT_TRUE (served.isReady());

    // Three minutes at 48 kHz on a 44.1 kHz device: seconds of decoding and resampling.
    const auto large = served.folder().getChildFile ("large48k.wav");
    ASSERT_TRUE (TestAudioFiles::writeWav (large, 48000.0, 2, 180 * 48000));

    // Letters only: before its length is checked, such an address costs minutes to
    // parse, its scheme being looked for one character index at a time.
    const juce::URL absurd (juce::String::repeatedString ("a", 5 * 1024 * 1024));

    // Whatever a processor starts once per process exists from here on.
    std::make_unique<PluvexAudioProcessor>()->prepareToPlay (44100.0, 512);
    const auto threadsBefore = threadIds();

    struct Case { const char* name; juce::URL play, prefetch; bool reachesTheServer; };

    const Case cases[] = {
        { "stalled server", juce::URL (served.url ("/stall/long44k.wav")), juce::URL (served.url ("/stall/tone48k.wav")), true },
        { "large file", juce::URL (served.url ("/files/large48k.wav")), juce::URL (served.url ("/files/large48k.wav?prefetch")), true },
        { "5 MB address", absurd, absurd, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        served.server().clearLog();

        auto processor = std::make_unique<PluvexAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
        processor->setNewURLAndPlay (c.play, "played", 120.0, {}, 0, 0.0);
        processor->downloadMP3 (c.prefetch);

        if (c.reachesTheServer)
        {
            // Both have reached the server: the transfers stall, or a large sample is on
            // its way through decoding and resampling.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return served.server().countGets ("/") == 2; }));
            EXPECT_EQ (threadsNamed (SampleLoader::threadName), 1);
        }
        else
        {
            EXPECT_EQ (processor->getNumRunningLoads(), 0);
            EXPECT_EQ (processor->getThreadPool().getNumJobs(), 0);
            EXPECT_FALSE (processor->isCachedOrPending (absurd));
        }

        const auto start = juce::Time::getMillisecondCounter();
        processor.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);

        // A joined thread can still be listed for a moment (see noThreadNamedWithin); a
        // thread left running (a stalled load holds on for as long as the server does)
        // is still there when the wait ends.
        const auto gone = [&]
        {
            return threadsNamed (SampleLoader::threadName) == 0 && threadsNamed ("Pool") == 0
                   && threadsStartedSince (threadsBefore) == 0;
        };
        EXPECT_TRUE (runMessageLoopUntil (gone, 2000));
        EXPECT_EQ (threadsNamed (SampleLoader::threadName), 0);
        EXPECT_EQ (threadsNamed ("Pool"), 0);
        EXPECT_EQ (threadsStartedSince (threadsBefore), 0);
    }

    // Posted updates of a destroyed processor must find it gone.
    EXPECT_TRUE (drainPostedMessages());
}
