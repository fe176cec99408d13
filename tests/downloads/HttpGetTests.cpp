#include "downloads/HttpGet.h"
#include "downloads/SampleFetcher.h"
#include "tests/support/ServedAudio.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
using Failure = HttpGet::Failure;

const char* nameOf (Failure f)
{
    switch (f)
    {
        case Failure::none:       return "none";
        case Failure::refused:    return "refused";
        case Failure::stopped:    return "stopped";
        case Failure::network:    return "network";
        case Failure::timedOut:   return "timedOut";
        case Failure::deadline:   return "deadline";
        case Failure::tooLarge:   return "tooLarge";
        case Failure::incomplete: return "incomplete";
    }

    return "?";
}

/** Limits short enough for a test to see each rule trip in a few seconds. curl measures
    the rate once a second, so a rate window of one second could trip on the first,
    empty measurement: two are the least that judge the line and not the clock. */
HttpGet::Options quickLimits (int deadlineMs = 20000)
{
    HttpGet::Options o;
    o.connectTimeoutMs = 2000;
    o.lowSpeedBytesPerSecond = 1000;
    o.lowSpeedSeconds = 2;
    o.deadlineMs = deadlineMs;
    o.maxBodyBytes = 4 * 1024 * 1024;
    return o;
}

struct Outcome
{
    bool opened = false;
    int status = -1;
    juce::int64 bytes = 0;
    bool complete = false;
    Failure failure = Failure::none;
};

/** Opens address and streams its whole body, as the WAV downloader does. */
Outcome stream (const juce::String& address, const HttpGet::Options& options, StopSignal& stop)
{
    HttpGet request (juce::URL (address), stop, options);
    Outcome outcome;
    outcome.opened = request.open();
    outcome.status = request.getStatusCode();

    if (outcome.opened)
    {
        char piece[8192];

        while (! request.isExhausted())
        {
            const auto n = request.read (piece, (int) sizeof (piece));

            if (n <= 0)
                break;

            outcome.bytes += n;
        }
    }

    outcome.complete = request.receivedCompleteBody();
    outcome.failure = request.getFailure();
    return outcome;
}

Outcome stream (const juce::String& address, const HttpGet::Options& options)
{
    StopSignal stop;
    return stream (address, options, stop);
}

/** A port on 127.0.0.1 that listens but never accepts, to see whether anything connects. */
struct Listener
{
    Listener() { listening = socket.createListener (0, "127.0.0.1"); }

    bool hasPendingConnection() { return socket.waitUntilReady (true, 0) == 1; }

    juce::StreamingSocket socket;
    bool listening = false;
};

class HttpGetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (served.isReady()); }

    juce::String url (const juce::String& path) const { return served.url (path); }
    juce::int64 sizeOf (const char* name) const { return served.folder().getChildFile (name).getSize(); }

    ServedAudio& served = ServedAudio::get();
};
} // namespace

TEST_F (HttpGetTest, EachServerBehaviourEndsInItsOwnClearWay)
{
    // 9000 bytes at 3000 a second: slow, and long enough for the rate rule to judge it,
    // but three times the minimum rate.
    ASSERT_TRUE (served.folder().getChildFile ("steady.bin").replaceWithData (juce::HeapBlock<char> (9000, true), 9000));

    Listener ftp;
    ASSERT_TRUE (ftp.listening);
    const auto ftpPort = juce::String (ftp.socket.getBoundPort());
    const auto tone = sizeOf ("tone44k.wav");
    const auto fiveGiB = juce::String ((juce::int64) 5 * 1024 * 1024 * 1024);
    const auto overlong = url ("/files/tone44k.wav?pad=") + juce::String::repeatedString ("a", HttpGet::maxUrlLength);

    struct Case
    {
        juce::String address;
        HttpGet::Options options;
        bool opens;
        int status;
        bool complete;
        Failure failure;
        juce::int64 bytes = -1; // -1: not checked
    };

    const Case cases[] = {
        { url ("/files/tone44k.wav"),          quickLimits(),        true,  200, true,  Failure::none,       tone },
        { url ("/redirect/5/tone44k.wav"),     quickLimits(),        true,  200, true,  Failure::none,       tone },
        { url ("/status/404/tone44k.wav"),     quickLimits(),        true,  404, true,  Failure::none },
        { url ("/drip/3000/steady.bin"),       quickLimits(),        true,  200, true,  Failure::none,       9000 },
        { url ("/redirect/6/tone44k.wav"),     quickLimits(),        false, -1,  false, Failure::network },
        { url ("/short/tone44k.wav"),          quickLimits(),        true,  200, false, Failure::incomplete, tone / 2 },
        { url ("/drip/150/long44k.wav"),       quickLimits(),        true,  200, false, Failure::timedOut },
        { url ("/dripheaders/tone44k.wav"),    quickLimits(),        false, -1,  false, Failure::timedOut },
        { url ("/stall/long44k.wav"),          quickLimits(),        true,  200, false, Failure::timedOut },
        { url ("/slow/20/long44k.wav"),        quickLimits (1500),   true,  200, false, Failure::deadline },
        { url ("/endless"),                    quickLimits(),        true,  200, false, Failure::tooLarge },
        { url ("/announce/" + fiveGiB),        HttpGet::Options {},  false, -1,  false, Failure::tooLarge },
        { url ("/ftpredirect/" + ftpPort + "/tone44k.wav"), quickLimits(), false, -1, false, Failure::refused },
        { "ftp://127.0.0.1:" + ftpPort + "/tone44k.wav",    quickLimits(), false, -1, false, Failure::refused },
        { juce::URL (served.folder().getChildFile ("tone44k.wav")).toString (false), quickLimits(), false, -1, false, Failure::refused },
        { overlong,                            quickLimits(),        false, -1,  false, Failure::refused },
    };

    // The slow cases take seconds each, so they all run at once.
    std::vector<std::future<Outcome>> outcomes;

    for (const auto& c : cases)
        outcomes.push_back (std::async (std::launch::async, [&c] { return stream (c.address, c.options); }));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto o = outcomes[i].get();
        const auto where = c.address.substring (0, 80).toStdString();

        EXPECT_EQ (o.opened, c.opens) << where;
        EXPECT_EQ (o.status, c.status) << where;
        EXPECT_EQ (o.complete, c.complete) << where;
        EXPECT_STREQ (nameOf (o.failure), nameOf (c.failure)) << where;

        if (c.bytes >= 0)
        {
            EXPECT_EQ (o.bytes, c.bytes) << where;
        }

        // No body beyond the cap is ever handed on.
        EXPECT_LE (o.bytes, c.options.maxBodyBytes) << where;
    }

    // Neither the redirect nor the direct ftp address got as far as connecting.
    EXPECT_FALSE (ftp.hasPendingConnection());
}

TEST_F (HttpGetTest, AStopEndsBlockedTransfersAtOnce)
{
    // With the rate rule off nothing wakes these transfers for a minute but the stop:
    // not even curl's once-a-second rate check.
    HttpGet::Options noRateRule;
    noRateRule.lowSpeedBytesPerSecond = 0;
    noRateRule.lowSpeedSeconds = 0;

    StopSignal stop;
    auto stalled = std::async (std::launch::async, [&] { return stream (url ("/stall/long44k.wav?stop=1"), noRateRule, stop); });
    auto dripping = std::async (std::launch::async, [&] { return stream (url ("/dripheaders/tone44k.wav?stop=1"), noRateRule, stop); });

    // By the second header byte, a second after the first, every timer of the
    // connection set-up has run out: an unwoken wait would last until the next byte.
    EXPECT_TRUE (served.server().waitForLogLine ("HOLD /stall/long44k.wav?stop=1"));
    EXPECT_TRUE (served.server().waitForLogLine ("MORE /dripheaders/tone44k.wav?stop=1"));

    const auto start = juce::Time::getMillisecondCounter();
    stop.requestStop();

    for (auto* transfer : { &stalled, &dripping })
    {
        const auto o = transfer->get();
        EXPECT_STREQ (nameOf (o.failure), "stopped");
        EXPECT_FALSE (o.complete);
    }

    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 500u);

    // A request made after the stop never reaches the server.
    const auto o = stream (url ("/files/tone44k.wav?stop=2"), {}, stop);
    EXPECT_FALSE (o.opened);
    EXPECT_EQ (served.server().countGets ("/files/tone44k.wav?stop=2"), 0);
}

TEST_F (HttpGetTest, ReadBodyKeepsToItsLimitAndToTheCap)
{
    StopSignal stop;
    const auto tone = sizeOf ("tone44k.wav");

    HttpGet fits (juce::URL (url ("/files/tone44k.wav")), stop);
    const auto body = fits.readBody (tone);
    ASSERT_TRUE (body.has_value());
    EXPECT_EQ ((juce::int64) body->getSize(), tone);

    HttpGet announcedTooLong (juce::URL (url ("/files/tone44k.wav")), stop);
    EXPECT_FALSE (announcedTooLong.readBody (tone - 1).has_value());
    EXPECT_STREQ (nameOf (announcedTooLong.getFailure()), "tooLarge");

    HttpGet endless (juce::URL (url ("/endless")), stop);
    EXPECT_FALSE (endless.readBody (1024 * 1024).has_value());
    EXPECT_STREQ (nameOf (endless.getFailure()), "tooLarge");

    // The loader's and the WAV downloader's cap are one.
    EXPECT_EQ (HttpGet::Options {}.maxBodyBytes, SampleFetcher::maxDownloadBytes);
}

TEST (HttpGetSink, BodiesGoStraightToTheSinkOverOneSessionAndARefusalEndsTheTransfer)
{
    auto& served = ServedAudio::get();
    ASSERT_TRUE (served.isReady());
    const auto expected = served.folder().getChildFile ("long44k.wav").getSize();

    HttpGet::Session session;
    StopSignal stop;

    // Whole bodies, one after another over the session's connection, each checked as
    // a read() body is: announced, chunked, and one that breaks off.
    struct Case { const char* path; bool complete; };

    for (const auto& c : { Case { "/files/long44k.wav", true }, Case { "/chunked/long44k.wav", true },
                           Case { "/files/long44k.wav?again", true }, Case { "/short/long44k.wav", false },
                           Case { "/files/long44k.wav?after-a-broken-one", true } })
    {
        HttpGet request (juce::URL (served.url (c.path)), stop, {}, session);
        juce::int64 received = 0;
        EXPECT_EQ (request.readInto ([&received] (const void*, size_t n) { received += (juce::int64) n; return true; }), c.complete) << c.path;
        EXPECT_EQ (request.getStatusCode(), 200) << c.path;

        if (c.complete)
            EXPECT_EQ (received, expected) << c.path;
    }

    // A sink that refuses (a cancel, a full disk) ends the transfer at once.
    HttpGet refused (juce::URL (served.url ("/files/long44k.wav?refused")), stop, {}, session);
    int calls = 0;
    EXPECT_FALSE (refused.readInto ([&calls] (const void*, size_t) { ++calls; return false; }));
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (refused.getFailure(), Failure::stopped);
}
