#include "downloads/HttpGet.h"
#include "tests/support/ServedAudio.h"
#include "tests/support/TestEnvironment.h"
#include "tests/web/FakeOpener.h"
#include "tests/web/RequestFixture.h"
#include "web/EchoedText.h"
#include "web/PageAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr std::size_t fiveMB = 5 * 1024 * 1024;
constexpr auto maxUrl = (std::size_t) HttpGet::maxUrlLength;

std::string repeated (std::size_t count, const std::string& piece)
{
    std::string text;
    text.reserve (count * piece.size());

    for (std::size_t i = 0; i < count; ++i)
        text += piece;

    return text;
}

std::string quoted (const std::string& text) { return "\"" + text + "\""; }

/** An https address of exactly `length` bytes. */
std::string addressOfLength (std::size_t length)
{
    const std::string start = "https://127.0.0.1:1/";
    return start + std::string (length - start.size(), 'a');
}

/** A short address whose query has `count` parameters. */
std::string addressWithParameters (int count)
{
    return "https://127.0.0.1:1/s.wav?" + repeated ((std::size_t) count - 1, "k=v&") + "k=v";
}

/** A 16 KB address whose query is all "&": the text juce::URL takes longest to read. */
std::string ampersands()
{
    const std::string start = "https://127.0.0.1:1/s.wav?";
    return start + std::string (maxUrl - start.size(), '&');
}
} // namespace

//==============================================================================
TEST (LongPageTexts, AddressesAreRefusedPastTheirLengthAndParameterLimits)
{
    struct Case { std::string what, text; bool accepted; };

    const Case cases[] = {
        { "at the length limit",                  addressOfLength (maxUrl),                       true },
        { "one byte past it",                     addressOfLength (maxUrl + 1),                   false },
        { "five megabytes",                       addressOfLength (fiveMB),                       false },
        { "as many parameters as allowed",        addressWithParameters (PageAddress::maxQueryParameters), true },
        { "one parameter more",                   addressWithParameters (PageAddress::maxQueryParameters + 1), false },
        { "16 KB of ampersands",                  ampersands(),                                   false },
        { "a query alone",                        "?" + std::string (500, '&'),                   false },
        { "ampersands before the query",          "https://h/" + std::string (500, '&') + "?a=1", true },
        { "ampersands in the anchor",             "https://h/p?a=1#" + std::string (500, '&'),    true },
        { "a query inside the anchor",            "https://h/p#?" + std::string (500, '&'),       true },
        { "empty",                                "",                                              true },
    };

    for (const auto& c : cases)
    {
        const auto url = PageAddress::toURL (c.text);
        EXPECT_EQ (url.has_value(), c.accepted) << c.what;

        // An accepted address is the URL juce::URL makes of the same text.
        if (url.has_value())
        {
            const juce::URL direct (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
            EXPECT_EQ (url->toString (true), direct.toString (true)) << c.what;
        }
    }

    EXPECT_TRUE (PageAddress::hasAcceptableLength (std::string (maxUrl, '&')));
    EXPECT_FALSE (PageAddress::hasAcceptableLength (std::string (maxUrl + 1, 'a')));
}

TEST (LongPageTexts, EchoedTextsAreCutOnACharacterBoundary)
{
    const std::string e = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";

    struct Case { std::string what, text, echoed; };

    const Case cases[] = {
        { "empty",                       "",                                "" },
        { "100 characters",              std::string (100, 'a'),            std::string (100, 'a') },
        { "101 characters",              std::string (101, 'a'),            std::string (100, 'a') + "..." },
        { "100 two-byte characters",     repeated (100, e),                 repeated (100, e) },
        { "101 two-byte characters",     repeated (101, e),                 repeated (100, e) + "..." },
        { "a four-byte character last",  std::string (99, 'a') + smile + smile, std::string (99, 'a') + smile + "..." },
        { "five megabytes",              std::string (fiveMB, 'x'),         std::string (100, 'x') + "..." },
    };

    for (const auto& c : cases)
    {
        const auto expected = juce::String::fromUTF8 (c.echoed.data(), (int) c.echoed.size());
        EXPECT_EQ (EchoedText::fromUTF8 (c.text), expected) << c.what;
        EXPECT_EQ (EchoedText::cut (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), expected) << c.what;
    }
}

//==============================================================================
TEST (LongPageTexts, LongTextsFromThePageReachNothingDownstream)
{
    const std::string unknown = "Unknown message type: ";
    const auto shortRefused = "\"?" + std::string ((std::size_t) PageAddress::maxQueryParameters, '&') + "\"";

    struct Case { std::string what, request, data; std::vector<std::string> errors; };

    const Case cases[] = {
        { "a five-megabyte request name", repeated (fiveMB / 2, "\xc3\xa9"), "",
          { unknown + repeated (100, "\xc3\xa9") + "..." } },

        { "play: five megabytes", "Plugin::playMP3",
          R"({"url": ")" + addressOfLength (fiveMB) + R"(", "ID": "S1", "bpm": "120", "key": "Am"})", {} },
        { "play: 16 KB of ampersands", "Plugin::playMP3",
          R"({"url": ")" + ampersands() + R"(", "ID": "S1", "bpm": "120", "key": "Am"})", {} },
        { "play: a five-megabyte id", "Plugin::playMP3",
          R"({"url": "https://h/s.mp3", "ID": ")" + std::string (fiveMB, 'i') + R"(", "bpm": "120", "key": "Am"})", {} },

        { "download: five megabytes", "Plugin::downloadWAV", quoted (addressOfLength (fiveMB)), { "Invalid URL" } },
        { "download: 16 KB of ampersands", "Plugin::downloadWAV", quoted (ampersands()), { "Invalid URL" } },

        { "link: five megabytes", "Plugin::openLink", quoted (addressOfLength (fiveMB)), { "Invalid URL" } },

        { "fetch: five megabytes", "Plugin::fetchMP3s",
          R"({"files": [")" + addressOfLength (fiveMB) + R"("]})", {} },

        // Entries past the limits are not read: the number at the end would fail the read.
        { "fetch: past the entry limit", "Plugin::fetchMP3s",
          R"({"files": [)" + repeated (1000, shortRefused + ",") + "5]}", {} },
        { "fetch: past the address-text limit", "Plugin::fetchMP3s",
          R"({"files": [)" + repeated (64, quoted (ampersands()) + ",") + R"("a", 5]})", {} },
    };

    const auto folder = TestEnvironment::home().getChildFile ("long-texts");
    folder.createDirectory();
    FakeOpener opener;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RequestFixture f;
        f.processor->getPreferences().setValue ("download_location", folder.getFullPathName());
        ASSERT_TRUE (f.processor->sampleKeyIsMajor.load());

        f.sendRaw (c.request, c.data);

        juce::StringArray expected;

        for (const auto& e : c.errors)
            expected.add (juce::String::fromUTF8 (e.data(), (int) e.size()));

        // Shown cut, since a failure here could print megabytes.
        EXPECT_TRUE (f.errors() == expected) << f.errors().joinIntoString (" | ").substring (0, 300);
        EXPECT_EQ (f.page->events.size(), (size_t) expected.size());

        // Nothing started, nothing changed.
        EXPECT_TRUE (f.processor->sampleKeyIsMajor.load());
        EXPECT_EQ (f.processor->getNumRunningLoads(), 0);
        EXPECT_EQ (f.processor->getThreadPool().getNumJobs(), 0);
        EXPECT_FALSE (f.processor->isCachedOrPending (juce::URL (addressOfLength (fiveMB))));
        EXPECT_EQ (f.processor->getWAVDownloader().getDestination(), juce::File());
    }
}

TEST (LongPageTexts, AddressesWithinTheLimitsStillPlayAndFetch)
{
    auto& served = ServedAudio::get();
    ASSERT_TRUE (served.isReady());
    RequestFixture f;

    // The longest address accepted plays.
    auto address = served.url ("/files/tone44k.wav?pad=").toStdString();
    address += std::string (maxUrl - address.size(), 'p');
    f.sendRaw ("Plugin::playMP3", R"({"url": ")" + address + R"(", "ID": "L1", "bpm": "120", "key": "C"})");
    EXPECT_TRUE (f.waitFor ([&] { return f.processor->getCurrentMP3Id() == "L1"; }));

    // A refused entry of a fetch list is skipped, and the others are fetched.
    const auto fetched = served.url ("/files/tone48k.wav?long-texts=1");
    f.sendRaw ("Plugin::fetchMP3s", R"({"files": [")" + addressOfLength (fiveMB) + R"(", ")" + fetched.toStdString() + R"("]})");
    EXPECT_TRUE (f.processor->isCachedOrPending (juce::URL (fetched)));
    EXPECT_TRUE (f.waitFor ([&] { return f.processor->getThreadPool().getNumJobs() == 0; }));
    EXPECT_EQ (served.server().countGets ("/files/tone48k.wav?long-texts="), 1);
    EXPECT_TRUE (f.errors().isEmpty()) << f.errors().joinIntoString (" | ");
}

TEST (LongPageTexts, TheStateDoesNotEchoALongKeyText)
{
    RequestFixture f;
    f.setValue ("should_lock_key", 1.0f);
    f.sendRaw ("Plugin::setKey", R"({"key": ")" + std::string (fiveMB, 'G') + R"("})");
    f.send ("Plugin::getPluginState");

    // The text names no key, so the page hears of the key in effect, not its text.
    ASSERT_TRUE (f.waitFor ([&] { return ! f.eventsOf ("Web::onPluginState").empty(); }));
    EXPECT_EQ (f.eventsOf ("Web::onPluginState")[0].data["key"].toString(), "A");
    EXPECT_TRUE (f.errors().isEmpty());
}
