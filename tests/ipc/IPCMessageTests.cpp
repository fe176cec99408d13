/*
 * Tests the text form of link messages and their typed payloads. A message is made by a build
 * function or makeMessage(), written with toJSON(), decoded with fromJSON() or fromUTF8(), and its
 * data is read by the matching parse function. Failures come from two stages: decoding refuses
 * malformed text, unknown types and too deep nesting, while the payload readers refuse data that
 * is not an object and unknown actions.
 */
#include "ipc/IPCMessage.h"
#include "ipc/MessagePayloads.h"

#include "framework/PageValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vorn::ipc;

namespace
{
/** The names of an object's members in the order the text holds them. */
std::vector<std::string> memberNames (const PageValue& object)
{
    std::vector<std::string> names;

    for (std::size_t i = 0; i < object.size(); ++i)
        names.push_back (object.memberName (i));

    return names;
}

/** What decoding a text gives: the type's name, or the failure's text. */
std::string decodeOutcome (const std::string& text)
{
    // The bounds failure has a catch of its own ahead of the general one, so the table can tell it
    // from a failure known by its text.
    try
    {
        return messageTypeToString (IPCMessage::fromUTF8 (text.data(), text.size()).type).toStdString();
    }
    catch (const IPCMessage::BoundsExceeded&)
    {
        return "<bounds>";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

std::string failureOf (const std::function<void()>& read)
{
    try
    {
        read();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }

    // A reader that throws nothing gives this marker, which matches none of the expected texts, so
    // the case fails.
    return "<no failure>";
}
} // namespace

//==============================================================================
TEST (BridgeLinkMessages, EveryTypeSurvivesTheWireAndReadsBackAsWritten)
{
    // Each case writes a message with its maker and checks what a receiver reads
    // from the decoded text. The texts hold quotes and characters outside ASCII,
    // which the writer escapes.
    struct Case
    {
        IPCMessage sent;
        std::function<void (const juce::var&)> check;
    };

    // The bytes c3 a4 are one character in UTF-8, and CharPointer_UTF8 makes JUCE read them as
    // such; a plain char pointer is taken as ASCII. The hex escape ends at the m, which is no hex
    // digit.
    const juce::String url (juce::CharPointer_UTF8 ("https://cdn.example/s\xc3\xa4mple \"1\".mp3"));

    // Numbers such as 92.5, 1.25 and 12.125 are exact in binary, so EXPECT_EQ can compare them
    // after the trip through text. There is one case for each of the 15 values that the name test
    // at the end converts; a new message type needs a case here and a higher limit there.
    const Case cases[] = {
        { buildSampleLoad ({ url, "id-7", 92.5, "F#m", std::make_pair (2.5, 4.0), 1.25 }), [&] (const juce::var& d)
          {
              const auto m = parseSampleLoad (d);
              EXPECT_EQ (m.url, url);
              EXPECT_EQ (m.id, "id-7");
              EXPECT_EQ (m.bpm, 92.5);
              EXPECT_EQ (m.key, "F#m");
              // Ends this check before the optional is dereferenced. ASSERT returns from the
              // lambda alone, so the remaining cases still run.
              ASSERT_TRUE (m.loopPoints.has_value());
              EXPECT_EQ (*m.loopPoints, std::make_pair (2.5, 4.0));
              EXPECT_EQ (m.seekSeconds, 1.25);
          } },
        { buildPlaybackControl ({ PlaybackAction::setVolume, 0.75, std::nullopt }), [] (const juce::var& d)
          {
              const auto m = parsePlaybackControl (d);
              EXPECT_EQ (m.action, PlaybackAction::setVolume);
              EXPECT_EQ (m.value, 0.75);
              EXPECT_FALSE (m.loopPoints.has_value());
          } },
        { buildKeyParams ({ "G#" }), [] (const juce::var& d) { EXPECT_EQ (parseKeyParams (d).targetKey, "G#"); } },
        { buildTransposeParams ({ false, true }), [] (const juce::var& d)
          {
              const auto m = parseTransposeParams (d);
              EXPECT_FALSE (m.enabled);
              EXPECT_TRUE (m.lockKey);
          } },
        { buildPitchParams ({ -3.5f }), [] (const juce::var& d) { EXPECT_EQ (parsePitchParams (d).pitch, -3.5f); } },
        { buildTimestretchParams ({ true, 2.0 }), [] (const juce::var& d)
          {
              const auto m = parseTimestretchParams (d);
              EXPECT_TRUE (m.shouldTimestretch);
              EXPECT_EQ (m.timestretchFactor, 2.0);
          } },
        { buildTonalityParams ({ "minor" }), [] (const juce::var& d) { EXPECT_EQ (parseTonalityParams (d).tonality, "minor"); } },
        { buildReverseParams ({ true }), [] (const juce::var& d) { EXPECT_TRUE (parseReverseParams (d).shouldReverse); } },
        { buildFetchMP3s ({ juce::StringArray { "https://a/1.mp3", url } }), [&] (const juce::var& d)
          {
              EXPECT_EQ (parseFetchMP3s (d).files, (juce::StringArray { "https://a/1.mp3", url }));
          } },
        { buildServerControl ({ ServerAction::resume }), [] (const juce::var& d)
          {
              EXPECT_EQ (parseServerControl (d).action, ServerAction::resume);
          } },
        { buildPlayheadSync ({ 12.125, 128.0, true, false }), [] (const juce::var& d)
          {
              const auto m = parsePlayheadSync (d);
              EXPECT_EQ (m.position, 12.125);
              EXPECT_EQ (m.bpm, 128.0);
              EXPECT_TRUE (m.playing);
              EXPECT_FALSE (m.recording);
          } },
        { buildStatus ({ ConnectionStatus::connected, "Bridge plugin connected" }), [] (const juce::var& d)
          {
              // Status is checked on the raw data rather than through a reader, which pins its
              // member names and the text for the enum value.
              EXPECT_EQ (d["status"], juce::var ("connected"));
              EXPECT_EQ (d["message"], juce::var ("Bridge plugin connected"));
          } },
        { makeMessage (MessageType::heartbeat, {}), [] (const juce::var& d) { EXPECT_TRUE (d.isVoid()); } },
        { makeMessage (MessageType::connection, {}), [] (const juce::var&) {} },
        { makeMessage (MessageType::disconnect, {}), [] (const juce::var&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (messageTypeToString (c.sent.type).toStdString());
        const auto received = IPCMessage::fromJSON (c.sent.toJSON());

        EXPECT_EQ (received.type, c.sent.type);
        EXPECT_EQ (received.timestamp, c.sent.timestamp);
        // A stamp counted in seconds would be about a thousandth of this bound and fail here.
        EXPECT_GT (c.sent.timestamp, 1600000000000); // milliseconds since 1970, by the wall clock
        c.check (received.data);
    }
}

TEST (BridgeLinkMessages, TheEnvelopeAndTheSampleLoadKeepTheirMemberOrder)
{
    // The text is read with PageValue because it gives the members by position, which the order
    // check needs. Without loop points the member is left out altogether, not written as null or
    // as an empty list.
    const auto withoutLoop = PageValue::parse (buildSampleLoad ({ "u", "i", 1.0, "C", std::nullopt, 0.0 }).toJSON().toStdString());
    EXPECT_EQ (memberNames (withoutLoop), (std::vector<std::string> { "type", "data", "timestamp" }));
    EXPECT_EQ (memberNames (withoutLoop["data"]), (std::vector<std::string> { "url", "id", "bpm", "key", "seekSeconds" }));

    const auto withLoop = PageValue::parse (buildSampleLoad ({ "u", "i", 1.0, "C", std::make_pair (1.0, 2.0), 0.0 }).toJSON().toStdString());
    EXPECT_EQ (memberNames (withLoop["data"]), (std::vector<std::string> { "url", "id", "bpm", "key", "seekSeconds", "loopPoints" }));
    // A value such as 1600000000000 does not fit in 32 bits, so the stamp has to read back as a
    // 64-bit integer.
    EXPECT_TRUE (withLoop["timestamp"].isInt64());
}

TEST (BridgeLinkMessages, DecodingFailsWithTheLinksTextsAndStopsAtItsBounds)
{
    // Inside the message's own brace, this many brackets make one level more than maxDepth. The
    // text built from it below does not close that brace, so getting the bounds failure shows that
    // the limit acts before the syntax error is reported.
    const std::string deep (IPCMessage::maxDepth, '[');

    struct Case { std::string text; std::string outcome; };

    // Type names are matched by case, so Sample_Load is refused. So is "unknown", although the
    // name functions give that word for values outside the enum. A missing type reads as an empty
    // name. The limit counts nesting and not bracket characters, so the same brackets inside a
    // text pass.
    const Case cases[] = {
        { R"({"type": "heartbeat", "data": {}})", "heartbeat" },
        { R"({"type": "status", "data": {"status": "connected"}, "timestamp": 5})", "status" },
        { "", "Invalid JSON message format" },
        { "GET / HTTP/1.1", "Invalid JSON message format" },
        { R"(["heartbeat"])", "Invalid JSON message format" },
        { R"({"type": "heartbeat")", "Invalid JSON message format" },
        { "{\"type\": \"heartbeat\", \"data\": \"\xff\"}", "Invalid JSON message format" },          // not UTF-8
        { R"({"type": "heartbeat", "data": {"bpm": 1e999}})", "Invalid JSON message format" },       // not finite
        { R"({"type": "Sample_Load"})", "Unknown message type: Sample_Load" },
        { R"({"type": "unknown"})", "Unknown message type: unknown" },
        { R"({"data": {}})", "Unknown message type: " },
        { R"({"type": "heartbeat", "data": )" + deep + "]]]", "<bounds>" },
        { "{\"type\": \"heartbeat\", \"data\": \"" + deep + "\"}", "heartbeat" },                  // brackets in a text
        { std::string (200000, '['), "<bounds>" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (decodeOutcome (c.text), c.outcome) << c.text.substr (0, 80);
}

TEST (BridgeLinkMessages, PayloadReadersNameTheirRecordAndReadAbsentMembersAsEmpty)
{
    const juce::var notAnObject ("text");

    struct Case { std::function<void()> read; const char* failure; };

    // The texts are compared letter for letter, including the form TimestrechParamsMessage. The
    // last two cases pass real objects, so they get beyond the object check and fail on the
    // action's name instead.
    const Case cases[] = {
        { [&] { parseSampleLoad (notAnObject); }, "Invalid SampleLoadMessage format" },
        { [&] { parsePlaybackControl (notAnObject); }, "Invalid PlaybackControlMessage format" },
        { [&] { parseKeyParams (notAnObject); }, "Invalid KeyParamsMessage format" },
        { [&] { parseTransposeParams (notAnObject); }, "Invalid TransposeParamsMessage format" },
        { [&] { parsePitchParams (notAnObject); }, "Invalid PitchParamsMessage format" },
        { [&] { parseTimestretchParams (notAnObject); }, "Invalid TimestrechParamsMessage format" },
        { [&] { parseTonalityParams (notAnObject); }, "Invalid TonalityParamsMessage format" },
        { [&] { parseReverseParams (notAnObject); }, "Invalid ReverseParamsMessage format" },
        { [&] { parseFetchMP3s (notAnObject); }, "Invalid FetchMP3sMessage format" },
        { [&] { parseServerControl (notAnObject); }, "Invalid ServerControlMessage format" },
        { [&] { parsePlayheadSync (notAnObject); }, "Invalid PlayheadSyncMessage format" },
        { [] { parsePlaybackControl (IPCMessage::fromJSON (R"({"type":"playback_control","data":{"action":"jump"}})").data); },
          "Unknown playback action: jump" },
        { [] { parseServerControl (IPCMessage::fromJSON (R"({"type":"server_control","data":{"action":"Pause"}})").data); },
          "Unknown server action: Pause" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.read), c.failure);

    const auto empty = IPCMessage::fromJSON (R"({"type": "sample_load", "data": {}})");
    // An absent timestamp reads as 0 and is not replaced by the time of arrival.
    EXPECT_EQ (empty.timestamp, 0);
    const auto load = parseSampleLoad (empty.data);
    EXPECT_TRUE (load.url.isEmpty());
    EXPECT_EQ (load.bpm, 0.0);
    EXPECT_FALSE (load.loopPoints.has_value());
    // The data of a sample load serves here too, since a reader is given the data alone and cannot
    // see the message's type.
    EXPECT_FALSE (parsePlayheadSync (empty.data).playing);

    const auto oneLoopPoint = IPCMessage::fromJSON (R"({"type": "playback_control", "data": {"action": "seek", "loopPoints": [1.5]}})");
    // One number cannot form a pair, so the loop points count as absent and the message is still
    // accepted.
    EXPECT_FALSE (parsePlaybackControl (oneLoopPoint.data).loopPoints.has_value());

    const auto filesAsText = IPCMessage::fromJSON (R"({"type": "fetch_mp3s", "data": {"files": "https://a/1.mp3"}})");
    // A single text is not taken as a list of one; it gives an empty list and no failure.
    EXPECT_TRUE (parseFetchMP3s (filesAsText.data).files.isEmpty());
}

TEST (BridgeLinkMessages, NamesConvertBothWaysAndUnknownValuesHaveOne)
{
    // Converting number to name and back shows a name that is missing or used twice. The 15
    // checked below is the first value past the last type, so both limits have to move when a type
    // is added.
    for (int t = 0; t <= 14; ++t)
        EXPECT_EQ ((int) messageTypeFromString (messageTypeToString ((MessageType) t)), t);

    EXPECT_EQ (messageTypeToString ((MessageType) 15), "unknown");
    // A value cast from outside its enum gets a name instead of causing a failure, below the range
    // as well as above it.
    EXPECT_EQ (playbackActionToString ((PlaybackAction) 6), "unknown");
    EXPECT_EQ (serverActionToString ((ServerAction) -1), "unknown");
    EXPECT_EQ (connectionStatusToString (ConnectionStatus::reconnecting), "reconnecting");
    EXPECT_EQ (connectionStatusToString ((ConnectionStatus) 4), "unknown");
    EXPECT_EQ (playbackActionFromString ("set_loop"), PlaybackAction::setLoop);
}
