#include "downloads/DownloadJob.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServedAudio.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
struct Outcome
{
    std::mutex mutex;
    int calls = 0;
    juce::String url;
    int numSamples = -1;
    double rate = 0.0;

    DownloadJob::Completion completion()
    {
        return [this] (const juce::URL& u, juce::AudioBuffer<float>& samples, double r)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++calls;
            url = u.toString (true);
            numSamples = samples.getNumSamples();
            rate = r;
        };
    }
};

class DownloadJobTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (served.isReady()); }
    ServedAudio& served = ServedAudio::get();
    juce::ThreadPool pool { 2 };
};
} // namespace

TEST_F (DownloadJobTest, DeliversTheSampleAtTheTargetRate)
{
    Outcome outcome;
    const juce::URL url (served.url ("/files/tone44k.wav"));
    auto* job = new DownloadJob (url, outcome.completion(), 48000.0);
    EXPECT_EQ (job->getJobName(), "DownloadJob_" + url.toString (true));

    pool.addJob (job, true);
    ASSERT_TRUE (pool.waitForJobToFinish (job, 10000));

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_EQ (outcome.url, url.toString (true));
    EXPECT_EQ (outcome.numSamples, 48001);
    EXPECT_EQ (outcome.rate, 48000.0);
}

TEST_F (DownloadJobTest, AFailedOrStoppedJobCompletesWithAnEmptyBuffer)
{
    Outcome failed;
    auto* job = new DownloadJob (juce::URL (served.url ("/html/tone44k.wav")), failed.completion(), 44100.0);
    pool.addJob (job, true);
    ASSERT_TRUE (pool.waitForJobToFinish (job, 10000));
    EXPECT_EQ (failed.calls, 1);
    EXPECT_EQ (failed.numSamples, 0);

    Outcome stalled;
    served.server().clearLog();
    pool.addJob (new DownloadJob (juce::URL (served.url ("/stall/long44k.wav")), stalled.completion(), 44100.0), true);

    // The transfer is under way once the server has seen it; it stalls for good then.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return served.server().countGets ("/stall/long44k.wav") == 1; }));

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pool.removeAllJobs (true, -1));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
    EXPECT_EQ (stalled.calls, 1);
    EXPECT_EQ (stalled.numSamples, 0);
}
