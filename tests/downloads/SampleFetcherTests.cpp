#include "downloads/HttpGet.h"
#include "downloads/SampleFetcher.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestAudioFiles.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
std::optional<SampleFetcher::Sample> fetch (const juce::String& address, double rate)
{
    StopSignal stop;
    return SampleFetcher::fetch (juce::URL (address), rate, stop);
}

class SampleFetcherTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (served.isReady()); }
    ServedAudio& served = ServedAudio::get();
};
} // namespace

TEST_F (SampleFetcherTest, DecodesWavAndMp3AtTheTargetRate)
{
    struct Case { const char* path; double rate; int expectedLength; };

    for (const auto& c : { Case { "/files/tone48k.wav", 44100.0, 44100 },
                           Case { "/files/tone44k.wav", 48000.0, 48001 },
                           Case { "/files/tone44k.wav", 44100.0, 44100 },
                           Case { "/redirect/5/tone48k.wav", 44100.0, 44100 } })
    {
        const auto sample = fetch (served.url (c.path), c.rate);
        ASSERT_TRUE (sample.has_value()) << c.path;
        EXPECT_EQ (sample->sampleRate, c.rate);
        EXPECT_EQ (sample->samples.getNumChannels(), 2);
        EXPECT_EQ (sample->samples.getNumSamples(), c.expectedLength) << c.path << " at " << c.rate;
    }

    // Equal rates hand the decoded samples on untouched.
    const auto direct = TestAudioFiles::read (served.folder().getChildFile ("tone44k.wav"));
    const auto fetched = fetch (served.url ("/files/tone44k.wav"), 44100.0);
    ASSERT_TRUE (fetched.has_value());
    EXPECT_EQ (0, std::memcmp (direct.getReadPointer (1), fetched->samples.getReadPointer (1), 44100 * sizeof (float)));

    double mp3Rate = 0.0;
    const auto mp3Length = TestAudioFiles::read (served.folder().getChildFile ("tone.mp3"), &mp3Rate).getNumSamples();
    const auto mp3 = fetch (served.url ("/files/tone.mp3"), 48000.0);
    ASSERT_TRUE (mp3.has_value());
    EXPECT_EQ (mp3Rate, 44100.0);
    EXPECT_GE (mp3Length, 44100);
    EXPECT_EQ (mp3->samples.getNumSamples(), (int) std::ceil (48000.0 / 44100.0 * mp3Length));
    EXPECT_NEAR (mp3->samples.getRMSLevel (0, 4800, 38400), 0.5 / std::sqrt (2.0), 0.02);
}

TEST_F (SampleFetcherTest, FailsOnErrorsBrokenBodiesAndForbiddenAddresses)
{
    const auto file = served.folder().getChildFile ("tone44k.wav");

    for (const auto& address : { served.url ("/status/404/tone44k.wav"),
                                 served.url ("/html/tone44k.wav"),
                                 served.url ("/files/page.html"),
                                 served.url ("/files/missing.wav"),
                                 served.url ("/short/tone44k.wav"),
                                 served.url ("/redirect/6/tone44k.wav"),
                                 juce::URL (file).toString (false),
                                 juce::String ("ftp://127.0.0.1:1/tone44k.wav"),
                                 juce::String ("http:///tone44k.wav") })
        EXPECT_FALSE (fetch (address, 44100.0).has_value()) << address;

    EXPECT_FALSE (fetch (served.url ("/files/tone44k.wav"), 0.0).has_value());
}

TEST_F (SampleFetcherTest, RefusesBodiesOverTheSizeLimit)
{
    StopSignal stop;
    HttpGet request (juce::URL (served.url ("/files/tone44k.wav")), stop);
    EXPECT_FALSE (request.readBody (1000).has_value());

    HttpGet fits (juce::URL (served.url ("/files/tone44k.wav")), stop);
    const auto body = fits.readBody (SampleFetcher::maxDownloadBytes);
    ASSERT_TRUE (body.has_value());
    EXPECT_EQ ((juce::int64) body->getSize(), served.folder().getChildFile ("tone44k.wav").getSize());
}

TEST_F (SampleFetcherTest, AStopInterruptsAStalledBodyAtOnce)
{
    StopSignal stop;
    std::optional<SampleFetcher::Sample> result;
    std::thread fetcher ([&] { result = SampleFetcher::fetch (juce::URL (served.url ("/stall/long44k.wav?fetch=1")), 44100.0, stop); });

    EXPECT_TRUE (served.server().waitForLogLine ("HOLD /stall/long44k.wav?fetch=1"));
    const auto start = juce::Time::getMillisecondCounter();
    stop.requestStop();
    fetcher.join();

    EXPECT_FALSE (result.has_value());
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
}

TEST (SampleFetcher, RefusesUnusableRatesAndOverlongSamples)
{
    const auto folder = TestEnvironment::home().getChildFile ("fetcher-limits");
    folder.createDirectory();
    StopSignal stop;

    // 30 minutes and one second at 1000 Hz.
    const auto overlong = folder.getChildFile ("overlong.wav");
    ASSERT_TRUE (TestAudioFiles::writeWav (overlong, 1000.0, 1, 1801 * 1000, 50.0));
    juce::MemoryBlock data;
    ASSERT_TRUE (overlong.loadFileAsData (data));
    EXPECT_FALSE (SampleFetcher::decode (data, 44100.0, stop).has_value());

    const auto small = folder.getChildFile ("small.wav");
    ASSERT_TRUE (TestAudioFiles::writeWav (small, 44100.0, 1, 100));
    data.reset();
    ASSERT_TRUE (small.loadFileAsData (data));
    EXPECT_TRUE (SampleFetcher::decode (data, 44100.0, stop).has_value());

    // The sample-rate field of the "fmt " chunk set to 0.
    const auto fmt = (int) std::string (static_cast<const char*> (data.getData()), 200).find ("fmt ");
    ASSERT_GT (fmt, 0);
    std::memset (static_cast<char*> (data.getData()) + fmt + 12, 0, 4);
    EXPECT_FALSE (SampleFetcher::decode (data, 44100.0, stop).has_value());

    // A rate far above any device's: the length check alone would let the file claim
    // hours of audio for every second it really holds.
    const juce::uint32 absurdRate = 40000000;
    std::memcpy (static_cast<char*> (data.getData()) + fmt + 12, &absurdRate, 4);
    EXPECT_FALSE (SampleFetcher::decode (data, 44100.0, stop).has_value());
}
