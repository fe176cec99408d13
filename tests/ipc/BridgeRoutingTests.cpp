/*
 * Tests how the desktop program and its Bridge share playback: the settings a new Bridge is sent,
 * the page requests passed on to it, the reports that reach the page, and what a routing switch or
 * a lost Bridge does. Requests enter through the fixture's send(), and what the link sends on
 * gathers in toBridge. Reports go in through report(), and the events they cause gather in events.
 * These lists fill while the message loop runs, so a check that something stayed absent needs
 * sync() or a later message first. Two table tests call ForwardedRequest without a link.
 */
#include "ipc/ForwardedRequest.h"
#include "ipc/ProgramBridgeLink.h"
#include "ipc/VornIPCClient.h"

#include "framework/PageValue.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/RecordingPage.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "web/WebMessageHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vorn::ipc;

namespace
{
// Keeps the message loop running while it waits, so that work posted to it can make the condition
// true. The limit turns a condition that stays false into a false result, which callers assert on,
// so a broken link fails the test instead of hanging it.
bool waitFor (const std::function<bool()>& done) { return runMessageLoopUntil (done, 10000); }

struct PageEvent
{
    juce::String type;
    juce::var data;
};

juce::var status (bool bridgeRunning, bool serverRunning, bool connectedToBridge)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("isBridgePluginRunning", bridgeRunning);
    o->setProperty ("isServerRunning", serverRunning);
    o->setProperty ("isConnectedToBridge", connectedToBridge);
    return o;
}

// Objects are compared through this one-line text because two juce::var objects are equal only
// when they hold the same instance. Member order counts in the text, so status() has to set its
// members in the order the link does.
std::string json (const juce::var& v) { return juce::JSON::toString (v, true).toStdString(); }

/** The desktop program's processor with its page-request handler, a page recording
    the link's events, and a real Bridge-link client standing in for the Bridge. */
struct ProgramWithBridge
{
    ProgramWithBridge()
    {
        processor = makeStandaloneProcessor<PluvexAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
        handler = std::make_unique<WebMessageHandler> (*processor, *page, page);

        link = dynamic_cast<ProgramBridgeLink*> (processor->getBridgeLink());
        EXPECT_NE (link, nullptr);

        // Built as the program in a test: a port the system picked, never the program's own.
        EXPECT_TRUE (link->isRunning());
        EXPECT_TRUE (link->getPort() < 12000 || link->getPort() > 12100) << link->getPort();
        link->setPageEvents ({ [] { return true; },
                               [this] (const juce::String& t, const juce::var& d) { events.push_back ({ t, d }); } });

        // Every message the Bridge sends is handled in order; a heartbeat's arrival
        // tells that all before it have been.
        link->getServer().getDispatcher().registerHandler (MessageType::heartbeat, [this] (const IPCMessage&) { ++heartbeats; });
    }

    // Takes the parts down by hand because member order would not do: toBridge is declared after
    // bridge, and events after processor, so they would be destroyed before the objects whose
    // callbacks write to them. The handler goes before the processor it refers to. Resetting a
    // part that a test already released does nothing.
    ~ProgramWithBridge()
    {
        bridge.reset();
        handler.reset();
        processor.reset();
    }

    /** Connects the Bridge and waits for the settings the program pushes. */
    void connectBridge (std::size_t settingsExpected)
    {
        bridge = std::make_unique<VornIPCClient> (nullptr, [this] { ++bridgeLosses; },
                                                  [this] (const IPCMessage& m) { toBridge.push_back (m); },
                                                  link->getPort());
        ASSERT_TRUE (bridge->connect ("127.0.0.1"));
        // The count runs over the fixture's whole life, since toBridge is not emptied: a second
        // Bridge that gets 5 settings after a first one needs 10 here.
        ASSERT_TRUE (waitFor ([&] { return processor->isBridgeConnected() && toBridge.size() >= settingsExpected; }));
        ASSERT_TRUE (sync());
    }

    /** Waits until the program has handled everything the Bridge sent so far. */
    bool sync()
    {
        // Taken before sending, so the arrival cannot be missed: with 3 heartbeats counted, the
        // wait ends at 4. Testing for equality counts on sync() being the one sender of
        // heartbeats.
        const auto target = heartbeats + 1;
        return bridge->sendMessage (makeMessage (MessageType::heartbeat, {})) && waitFor ([&] { return heartbeats == target; });
    }

    /** What the Bridge is sent next, waiting for it. */
    std::optional<IPCMessage> nextToBridge()
    {
        // The received index moves on while messages stay in toBridge. Running out of time gives
        // nullopt, so a test can assert on a missing message rather than read past the end.
        if (! waitFor ([&] { return received < toBridge.size(); }))
            return std::nullopt;

        return toBridge[received++];
    }

    // Runs one page request through the handler. Both strings are pasted into the envelope
    // unescaped, so dataJSON has to be JSON already: a text value brings its own quotes, as "0.25"
    // does below.
    void send (const std::string& name, const std::string& dataJSON)
    {
        handler->handleMessage (PageValue::parse (R"({"eventType": ")" + name + R"(", "data": )" + dataJSON + "}"));
    }

    // Sends a playhead report from the Bridge's side without waiting for it to be handled. Follow
    // it with sync() before checking events or parameters, or the check may run ahead of the
    // report.
    void report (const juce::var& payload)
    {
        ASSERT_TRUE (bridge->sendMessage (makeMessage (MessageType::playheadSync, payload)));
    }

    std::vector<std::string> eventTypes() const
    {
        std::vector<std::string> types;

        for (const auto& e : events)
            types.push_back (e.type.toStdString());

        return types;
    }

    // Puts a generated sample in the player and starts it, with no file or download. The sine
    // peaks at 0.5 and repeats about every 126 samples (2 pi / 0.05), so a 512-sample block holds
    // some four periods and stays well above the 0.1 that the tests take as sounding.
    void playSample (double seconds)
    {
        juce::AudioBuffer<float> samples (2, (int) (seconds * 44100.0));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples.getNumSamples(); ++i)
                samples.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));

        processor->swapInPlayer (std::make_unique<SamplePlayer> (std::move (samples), 44100.0));
        processor->startPlayback (true);
    }

    // Renders one block of the size given to prepareToPlay and returns its peak over both
    // channels, so exactly 0 means full silence and not merely a low level.
    float block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return buffer.getMagnitude (0, 512);
    }

    float value (const char* id) const { return processor->getParameterManager().getValue (id); }
    void setValue (const char* id, float v) { processor->getParameterManager().setValue (id, v); }

    std::unique_ptr<PluvexAudioProcessor> processor;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::unique_ptr<WebMessageHandler> handler;
    // Borrowed from the processor, so it must not be used once a test has reset the processor.
    ProgramBridgeLink* link = nullptr;

    // What the link pushes by itself. The answer to a request such as Plugin::getBridgeStatus goes
    // to page->events instead, so the two lists are checked separately.
    std::vector<PageEvent> events;
    int heartbeats = 0;

    std::unique_ptr<VornIPCClient> bridge;
    std::vector<IPCMessage> toBridge;
    // Index of the next message nextToBridge() hands out; setting it to toBridge.size() skips what
    // has come so far.
    std::size_t received = 0;
    int bridgeLosses = 0;
};

// Decodes the text as the data of a whole message. It need not be an object, which the last
// malformed report below makes use of.
juce::var payload (const std::string& text) { return IPCMessage::fromJSON (R"({"type": "playhead_sync", "data": )" + text + "}").data; }
} // namespace

//==============================================================================
TEST (BridgeRouting, ABridgeThatConnectsGetsPlaybackAndTheProgramsSettings)
{
    struct Case { bool pitchShift; std::vector<MessageType> settings; };

    // With pitch shifting off, the key and pitch messages are left out and 3 of the 5 settings
    // remain. The transpose message is sent either way, as it carries the enabled flag itself.
    const Case cases[] = {
        { true, { MessageType::timestretchParams, MessageType::transposeParams, MessageType::keyParams,
                  MessageType::pitchParams, MessageType::reverseParams } },
        { false, { MessageType::timestretchParams, MessageType::transposeParams, MessageType::reverseParams } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitchShift ? "pitch shifting" : "no pitch shifting");
        ProgramWithBridge program;
        program.setValue ("should_pitch_shift", c.pitchShift ? 1.0f : 0.0f);
        program.setValue ("should_lock_key", 1.0f);
        program.setValue ("key", 3.0f);                 // "C"
        program.setValue ("shift", -2.0f);
        program.setValue ("timestretch_factor", 0.5f);  // the page's factor 2
        program.setValue ("should_reverse", 1.0f);
        program.playSample (5.0);
        // Shows that the program sounds before the Bridge connects; without this, the silent block
        // at the end would prove nothing.
        ASSERT_GT (program.block(), 0.1f);

        program.connectBridge (c.settings.size());

        std::vector<MessageType> types;

        for (const auto& m : program.toBridge)
            types.push_back (m.type);

        EXPECT_EQ (types, c.settings);
        EXPECT_EQ (parseTimestretchParams (program.toBridge[0].data).timestretchFactor, 2.0);
        EXPECT_TRUE (parseTimestretchParams (program.toBridge[0].data).shouldTimestretch);
        EXPECT_EQ (parseTransposeParams (program.toBridge[1].data).enabled, c.pitchShift);
        EXPECT_TRUE (parseTransposeParams (program.toBridge[1].data).lockKey);

        // Positions 2 and 3 are the key and pitch messages in the long list alone. In the short
        // one position 2 is already the reverse message, which is why that one is read with
        // back().
        if (c.pitchShift)
        {
            EXPECT_EQ (parseKeyParams (program.toBridge[2].data).targetKey, "C");
            EXPECT_EQ (parsePitchParams (program.toBridge[3].data).pitch, -2.0f);
        }

        EXPECT_TRUE (parseReverseParams (program.toBridge.back().data).shouldReverse);

        ASSERT_EQ (program.events.size(), 1u);
        EXPECT_EQ (program.events[0].type, "Web::onBridgeStatus");
        EXPECT_EQ (json (program.events[0].data), json (status (true, true, true)));
        EXPECT_TRUE (program.processor->isRoutedToBridge());
        EXPECT_EQ (program.value ("is_connected_to_bridge"), 1.0f);

        // The preview sounds in the Bridge: the program's output is silent, its player runs on.
        EXPECT_EQ (program.block(), 0.0f);
    }
}

TEST (BridgeRouting, PageRequestsReachTheBridgeAfterTheirLocalRunWhileRouted)
{
    ProgramWithBridge program;
    // Waiting for 5 settings relies on pitch shifting being on by default; with it off, 3 would
    // come and the wait would run out.
    program.connectBridge (5);
    program.received = program.toBridge.size();

    program.send ("Plugin::setTimestretch", R"({"state": true, "factor": "2"})");
    // The request runs here first: the page's factor 2 is stored as 1 / 2 = 0.5, and the message
    // then carries 2 again.
    EXPECT_FLOAT_EQ (program.value ("timestretch_factor"), 0.5f);
    auto m = program.nextToBridge();
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->type, MessageType::timestretchParams);
    EXPECT_EQ (parseTimestretchParams (m->data).timestretchFactor, 2.0);

    // "Plugin::setBPM" is handled here only: the next message is the next request's.
    program.send ("Plugin::setBPM", R"("99")");
    program.send ("Plugin::setVol", R"("0.25")");
    m = program.nextToBridge();
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (parsePlaybackControl (m->data).action, PlaybackAction::setVolume);
    EXPECT_EQ (parsePlaybackControl (m->data).value, 0.25);

    // Switched back to the program: the Bridge is paused and hears nothing more.
    program.events.clear();
    program.send ("Plugin::setConnectedToBridge", "false");
    m = program.nextToBridge();
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (parseServerControl (m->data).action, ServerAction::pause);
    // With a Bridge connected, a switch in either direction resets the page's position and play
    // state before it gives the status. The status still says the Bridge is running, as the link
    // stays open and just the routing ends.
    EXPECT_EQ (program.eventTypes(), (std::vector<std::string> { "Web::onSeekChanged", "Web::onStop", "Web::onBridgeStatus" }));
    EXPECT_EQ (json (program.events[2].data), json (status (true, true, false)));
    EXPECT_FALSE (program.processor->isRoutedToBridge());
    EXPECT_EQ (program.value ("is_connected_to_bridge"), 0.0f);

    // Sent while unrouted, so it must stay here. The check is indirect: if it were forwarded, the
    // next message read would be this volume and not the resume.
    program.send ("Plugin::setVol", R"("0.5")");

    // And back: resumed, then the settings again, with the page's factor 2.
    program.events.clear();
    program.send ("Plugin::setConnectedToBridge", "true");
    m = program.nextToBridge();
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->type, MessageType::serverControl);
    EXPECT_EQ (parseServerControl (m->data).action, ServerAction::resume);
    m = program.nextToBridge();
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->type, MessageType::timestretchParams);
    EXPECT_EQ (parseTimestretchParams (m->data).timestretchFactor, 2.0);
    EXPECT_EQ (program.eventTypes(), (std::vector<std::string> { "Web::onSeekChanged", "Web::onStop", "Web::onBridgeStatus" }));
    EXPECT_EQ (json (program.events[2].data), json (status (true, true, true)));

    // The status request answers from the same state.
    program.send ("Plugin::getBridgeStatus", "null");
    ASSERT_FALSE (program.page->events.empty());
    EXPECT_EQ (program.page->events.back().eventType, "Web::onBridgeStatus");
    EXPECT_EQ (json (program.page->events.back().data), json (status (true, true, true)));
}

TEST (BridgeRouting, ThePageRequestBecomesItsBridgeLinkMessage)
{
    // These values show where a message falls back on the settings: a request without a factor
    // gets 1 / 0.5 = 2, one without reverse gets true, and shouldPitchShift overrides the
    // "enabled": true of setTranspose, whose own flag ends up in lockKey.
    ForwardedRequest::Settings settings;
    settings.shouldTimestretch = false;
    settings.timestretchFactor = 0.5f;
    settings.shouldPitchShift = false;
    settings.shouldReverse = true;

    struct Case
    {
        const char* request;
        const char* data;
        std::string expected; // the payload as JSON, or "-" for no message, or the failure's text
    };

    // Text and number are not interchangeable. For playMP3, bpm is read from text, so "92.5" gives
    // 92.5 while the number 92.5 gives -1.0, as unreadable text does; seek takes "1.5" and 0.5,
    // but the integer 2 gives 0.0. Loop points need both ends readable: "0:02:500" with "0:04:000"
    // gives [2.5, 4.0], while one end alone leaves the loopPoints member out.
    const Case cases[] = {
        { "Plugin::playMP3", R"({"url": "u", "ID": "i", "bpm": "92.5", "key": "Am", "seek": "1.5"})",
          R"({"url": "u", "id": "i", "bpm": 92.5, "key": "Am", "seekSeconds": 1.5})" },
        { "Plugin::playMP3", R"({"url": "u", "ID": "i", "bpm": 92.5, "seek": 2})",
          R"({"url": "u", "id": "i", "bpm": -1.0, "key": "", "seekSeconds": 0.0})" },
        { "Plugin::playMP3", R"({"url": "u", "ID": "i", "bpm": "fast", "seek": "soon"})",
          R"({"url": "u", "id": "i", "bpm": -1.0, "key": "", "seekSeconds": 0.0})" },
        { "Plugin::playMP3", R"({"url": "u", "ID": "i", "bpm": "90", "seek": 0.5, "loopStart": "0:02:500", "loopEnd": "0:04:000"})",
          R"({"url": "u", "id": "i", "bpm": 90.0, "key": "", "seekSeconds": 0.5, "loopPoints": [2.5, 4.0]})" },
        { "Plugin::playMP3", R"({"url": "u", "ID": "i", "bpm": "90", "loopStart": "0:02:500"})",
          R"({"url": "u", "id": "i", "bpm": 90.0, "key": "", "seekSeconds": 0.0})" },
        { "Plugin::playMP3", R"({"url": "u", "ID": "i", "bpm": "90", "loopStart": 1, "loopEnd": "x"})",
          R"({"url": "u", "id": "i", "bpm": 90.0, "key": "", "seekSeconds": 0.0})" },
        { "Plugin::playMP3", R"({"ID": "i"})", "No string dictionary supplied" },
        { "Plugin::playMP3", R"("u")", "This type is not an object" },
        { "Plugin::pauseMP3", "null", R"({"action": "pause", "value": 0.0})" },
        { "Plugin::stopMP3", "null", R"({"action": "stop", "value": 0.0})" },
        { "Plugin::seek", R"("12.5")", R"({"action": "seek", "value": 12.5})" },
        { "Plugin::seek", "12.5", "invalid stod argument" },
        { "Plugin::seek", R"("1e999")", "stod argument out of range" },
        { "Plugin::setLoop", "true", R"({"action": "set_loop", "value": 1.0})" },
        { "Plugin::setLoop", R"("true")", "Value is not a bool" },
        { "Plugin::setVol", R"("0.8")", R"({"action": "set_volume", "value": 0.8})" },
        { "Plugin::setKey", R"({"key": "F#"})", R"({"targetKey": "F#"})" },
        { "Plugin::setKey", "{}", R"({"targetKey": "C"})" },
        { "Plugin::setTranspose", R"({"enabled": true})", R"({"enabled": false, "lockKey": true})" },
        { "Plugin::setTranspose", "{}", R"({"enabled": false, "lockKey": false})" },
        { "Plugin::setPitch", R"({"pitch": "-3"})", R"({"pitch": -3.0})" },
        { "Plugin::setPitch", "{}", R"({"pitch": 0.0})" },
        { "Plugin::setTimestretch", R"({"state": true, "factor": "2"})", R"({"shouldTimestretch": true, "timestretchFactor": 2.0})" },
        { "Plugin::setTimestretch", "{}", R"({"shouldTimestretch": false, "timestretchFactor": 2.0})" },
        { "Plugin::setReverse", R"({"reverse": false})", R"({"shouldReverse": false})" },
        { "Plugin::setReverse", "{}", R"({"shouldReverse": true})" },
        { "Plugin::setTonality", R"({"tonality": "minor"})", R"({"tonality": "minor"})" },
        { "Plugin::setTonality", "{}", R"({"tonality": "major"})" },
        { "Plugin::fetchMP3s", R"({"files": ["a", "b"]})", R"({"files": ["a", "b"]})" },
        { "Plugin::fetchMP3s", R"({"files": ["a", 2]})", "Value is not a string" },
        { "Plugin::fetchMP3s", "{}", "This type doesn't have sub-elements" },
        { "Plugin::setBPM", R"("120")", "-" },
        { "Plugin::setTheme", R"("dark")", "-" },
    };

    for (const auto& c : cases)
    {
        std::string outcome;

        // Reduces the possible results to one string: the payload, "-" for a request that is not
        // forwarded, or the exception's text. The wording of a failure is therefore part of what
        // is checked.
        try
        {
            const auto message = ForwardedRequest::toMessage (c.request, PageValue::parse (c.data), settings);
            outcome = message.has_value() ? json (message->data) : "-";
        }
        catch (const std::exception& e)
        {
            outcome = e.what();
        }

        // The leading brace tells a payload from the other two kinds, so expected must not be
        // empty. The payload is parsed and written again to get the same spacing and number format
        // as the outcome.
        const auto expected = c.expected.front() == '{' ? json (juce::JSON::parse (c.expected)) : c.expected;
        EXPECT_EQ (outcome, expected) << c.request << " " << c.data;
    }

    // The pre-fetch list is cut as the local handler cuts it.
    std::string many = R"({"files": [)";

    for (int i = 0; i < 1500; ++i)
        many += std::string (i == 0 ? "" : ",") + "\"https://cdn.example/" + std::to_string (i) + ".mp3\"";

    const auto list = ForwardedRequest::toMessage ("Plugin::fetchMP3s", PageValue::parse (many + "]}"), settings);
    ASSERT_TRUE (list.has_value());
    EXPECT_EQ (parseFetchMP3s (list->data).files.size(), 1000);
}

TEST (BridgeRouting, LoopPointTextsReadAsTheirOwnTimeFormat)
{
    struct Case { const char* value; std::optional<double> seconds; };

    // The number of parts decides the units: two are minutes and seconds, three add milliseconds,
    // four start with hours. So "0:02:500" is 2 + 500 / 1000 = 2.5, and "1:02:03:250" is 3600 +
    // 120 + 3 + 0.25 = 3723.25. Five parts, an empty part or one that is not a number give no
    // value.
    const Case cases[] = {
        { "2.5", 2.5 }, { "\"2.5\"", 2.5 }, { "3", 3.0 }, { "\"1:30\"", 90.0 }, { "\"0:02:500\"", 2.5 },
        { "\"1:02:03:250\"", 3723.25 }, { "\"0:01.5:0\"", 1.5 }, { "\"1:2:3:4:5\"", std::nullopt },
        { "\"\"", std::nullopt }, { "\"x\"", std::nullopt }, { "\"1:\"", std::nullopt }, { "\"1:x\"", std::nullopt },
        { "true", std::nullopt }, { "null", std::nullopt }, { "[1]", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ForwardedRequest::timeValueToSeconds (PageValue::parse (c.value)), c.seconds) << c.value;
}

TEST (BridgeRouting, TheBridgesPlayheadReportsReachThePageOnlyWhileRouted)
{
    ProgramWithBridge program;
    program.connectBridge (5);
    program.events.clear();

    struct Case
    {
        const char* report;
        std::vector<std::string> events;
        float bpmAfter;
    };

    // The cases share one program and build on each other, so their order matters. A start or stop
    // event comes when playing differs from the last accepted report: the third case stops what
    // the first started, and the fourth, still not playing, adds no stop. A tempo of 120.05 is too
    // close to 120 to count as a change, and 0 leaves the stored tempo alone. With position -1,
    // the usable tempo of 100 is not taken either.
    const Case cases[] = {
        { R"({"position": 1.0, "bpm": 120, "playing": true})",
          { "Web::onBPMChanged", "Web::onDAWInfoChanged", "Web::onSeekChanged", "Web::onStart" }, 120.0f },
        { R"({"position": 1.5, "bpm": 120.05, "playing": true})", { "Web::onSeekChanged" }, 120.0f },
        { R"({"position": 2.0, "bpm": 0, "playing": false})", { "Web::onSeekChanged", "Web::onStop" }, 120.0f },
        { R"({"position": 2.5, "bpm": 90, "playing": false})",
          { "Web::onBPMChanged", "Web::onDAWInfoChanged", "Web::onSeekChanged" }, 90.0f },
        // Past anything real, or not numbers at all: dropped whole.
        { R"({"position": 3.0, "bpm": "1e999", "playing": true})", {}, 90.0f },
        { R"({"position": "nan", "bpm": 100, "playing": true})", {}, 90.0f },
        { R"({"position": 1e12, "bpm": 100, "playing": true})", {}, 90.0f },
        { R"({"position": -1, "bpm": 100, "playing": true})", {}, 90.0f },
        { R"({"position": 3.0, "bpm": 5000, "playing": true})", {}, 90.0f },
        { R"("not a report")", {}, 90.0f },
    };

    for (const auto& c : cases)
    {
        program.events.clear();
        program.report (payload (c.report));
        // Without this wait, the cases that expect no events could pass before the report had been
        // handled.
        ASSERT_TRUE (program.sync());
        EXPECT_EQ (program.eventTypes(), c.events) << c.report;
        EXPECT_FLOAT_EQ (program.value ("bpm"), c.bpmAfter) << c.report;
    }

    // The reported position, except for a very short sample, which shows as played out.
    program.events.clear();
    // Tempo and play state equal the last accepted report, so these two reports yield one seek
    // event each. The first comes before a sample is loaded and shows 0.25 as sent; with the
    // half-second sample in the player, the same position shows as 1.0.
    program.report (payload (R"({"position": 0.25, "bpm": 90, "playing": false})"));
    ASSERT_TRUE (program.sync());
    program.playSample (0.5);
    program.report (payload (R"({"position": 0.25, "bpm": 90, "playing": false})"));
    ASSERT_TRUE (program.sync());
    ASSERT_EQ (program.events.size(), 2u);
    EXPECT_EQ (program.events[0].data, juce::var (0.25));
    EXPECT_EQ (program.events[1].data, juce::var (1.0));

    // Not routed (the user switched back): reports change nothing.
    program.send ("Plugin::setConnectedToBridge", "false");
    // Drops the events of the switch itself, so the empty list below speaks for the report alone.
    program.events.clear();
    program.report (payload (R"({"position": 4.0, "bpm": 140, "playing": true})"));
    ASSERT_TRUE (program.sync());
    EXPECT_TRUE (program.events.empty());
    EXPECT_FLOAT_EQ (program.value ("bpm"), 90.0f);
}

TEST (BridgeRouting, ABridgeThatLeavesDuringPlaybackPausesItAndUnroutes)
{
    ProgramWithBridge program;
    program.playSample (5.0);
    program.connectBridge (5);
    // Routing to the Bridge silences the output but leaves the player running, so the pause
    // checked below has to come from the loss.
    ASSERT_TRUE (program.processor->isPlaying());
    program.events.clear();

    program.bridge->disconnect();
    ASSERT_TRUE (waitFor ([&] { return ! program.processor->isBridgeConnected(); }));
    EXPECT_FALSE (program.processor->isRoutedToBridge());
    EXPECT_FALSE (program.processor->isPlaying());
    EXPECT_EQ (program.value ("is_connected_to_bridge"), 0.0f);
    ASSERT_EQ (program.eventTypes(), (std::vector<std::string> { "Web::onBridgeStatus" }));
    EXPECT_EQ (json (program.events[0].data), json (status (false, true, false)));
    // Starting again without loading anything shows that the loss paused the sample and kept it,
    // and that the program is audible once unrouted.
    program.processor->startPlayback (false);
    EXPECT_GT (program.block(), 0.1f);

    // The next Bridge routes again; a program that goes away drops it first.
    program.connectBridge (10);
    EXPECT_TRUE (program.processor->isRoutedToBridge());
    // The handler refers to the processor and so goes first. The 2 losses are the first Bridge's
    // and this one's.
    program.handler.reset();
    program.processor.reset();
    EXPECT_TRUE (waitFor ([&] { return program.bridgeLosses == 2; }));
}

TEST (BridgeRouting, TheRoutingSwitchWithoutABridgeSilencesAndReports)
{
    ProgramWithBridge program;
    program.playSample (5.0);
    ASSERT_GT (program.block(), 0.1f);

    program.send ("Plugin::setConnectedToBridge", "true");
    EXPECT_TRUE (program.processor->isRoutedToBridge());
    EXPECT_EQ (program.value ("is_connected_to_bridge"), 1.0f);
    EXPECT_EQ (program.block(), 0.0f);
    ASSERT_EQ (program.eventTypes(), (std::vector<std::string> { "Web::onBridgeStatus" }));
    // The status pushed by the switch gives false for the connection, while the answer to the
    // request below gives true, although the routing is the same. Both values are expected.
    EXPECT_EQ (json (program.events[0].data), json (status (false, true, false)));

    program.send ("Plugin::getBridgeStatus", "null");
    EXPECT_EQ (json (program.page->events.back().data), json (status (false, true, true)));

    program.events.clear();
    program.send ("Plugin::setConnectedToBridge", "false");
    EXPECT_FALSE (program.processor->isRoutedToBridge());
    // Without a Bridge the status comes ahead of the seek and stop events; with one connected it
    // comes after them.
    EXPECT_EQ (program.eventTypes(), (std::vector<std::string> { "Web::onBridgeStatus", "Web::onSeekChanged", "Web::onStop" }));

    // A server that is not running says so.
    program.processor->stopIPCServer();
    program.events.clear();
    program.send ("Plugin::setConnectedToBridge", "true");
    EXPECT_EQ (json (program.events[0].data), json (status (false, false, false)));

    // In a plug-in there is no Bridge link at all.
    PluvexAudioProcessor plugin;
    auto page = std::make_shared<RecordingPage>();
    WebMessageHandler handler (plugin, *page, page);
    handler.handleMessage (PageValue::parse (R"({"eventType": "Plugin::getBridgeStatus"})"));
    ASSERT_EQ (page->events.size(), 1u);
    EXPECT_EQ (json (page->events[0].data), json (status (false, false, false)));
    EXPECT_EQ (plugin.getBridgeLink(), nullptr);
    EXPECT_FALSE (plugin.startIPCServer());
}
