#include "bridge/IPCRequestConverter.h"
#include "ipc/MessagePayloads.h"
#include "web/WebMessageHandler.h"

#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorn::ipc;

namespace
{
/** The request as compact text that shows each value's kind: texts quoted, numbers
    bare (f: a 64-bit float), booleans as true/false, members in their order. */
std::string describe (const PageValue& v)
{
    if (v.isAbsent())
        return "absent";

    if (v.isBool())
        return v.getBool() ? "true" : "false";

    if (v.isFloat64())
        return "f" + juce::String (v.getFloat64(), 4).toStdString();

    if (v.isString())
        return "\"" + v.getString() + "\"";

    std::string out = v.isArray() ? "[" : "{";

    for (std::size_t i = 0; i < v.size(); ++i)
    {
        if (i > 0)
            out += ",";

        if (v.isObject())
            out += v.memberName (i) + ":";

        out += describe (v.element (i));
    }

    return out + (v.isArray() ? "]" : "}");
}

IPCMessage withData (MessageType type, const juce::var& data) { return { type, data, currentTimestamp() }; }

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        o->setProperty (name, value);

    return juce::var (o);
}

struct Case
{
    const char* what;
    IPCMessage message;
    std::string expected;
};
} // namespace

TEST (IPCRequestConverter, EachCommandBecomesThePageRequestWithDataOfThePagesKinds)
{
    const Case cases[] = {
        { "sample load, no loop",
          buildSampleLoad ({ "https://c.example/a.mp3", "12-oneshot-3", 90.0, "F#m", std::nullopt, 0.0 }),
          R"({eventType:"Plugin::playMP3",data:{url:"https://c.example/a.mp3",ID:"12-oneshot-3",bpm:"90.000000",key:"F#m",seek:f0.0000}})" },
        { "sample load with a loop of hours",
          buildSampleLoad ({ "https://c.example/b.mp3", "b", 120.0, "C", std::make_pair (61.5, 3725.25), 2.5 }),
          R"({eventType:"Plugin::playMP3",data:{url:"https://c.example/b.mp3",ID:"b",bpm:"120.000000",key:"C",seek:f2.5000,loopStart:"01:01:500",loopEnd:"1:02:05:250"}})" },
        { "loop points past what a time text holds mean no loop",
          buildSampleLoad ({ "https://c.example/c.mp3", "c", 100.0, "A", std::make_pair (0.0, 2147483648.0), 0.0 }),
          R"({eventType:"Plugin::playMP3",data:{url:"https://c.example/c.mp3",ID:"c",bpm:"100.000000",key:"A",seek:f0.0000}})" },
        { "play", buildPlaybackControl ({ PlaybackAction::play, 0.0, std::nullopt }), R"({eventType:"Plugin::playMP3"})" },
        { "pause", buildPlaybackControl ({ PlaybackAction::pause, 0.0, std::nullopt }), R"({eventType:"Plugin::pauseMP3"})" },
        { "stop", buildPlaybackControl ({ PlaybackAction::stop, 0.0, std::nullopt }), R"({eventType:"Plugin::stopMP3"})" },
        { "seek is a number", buildPlaybackControl ({ PlaybackAction::seek, 12.5, std::nullopt }), R"({eventType:"Plugin::seek",data:f12.5000})" },
        { "loop at 0.5 is off", buildPlaybackControl ({ PlaybackAction::setLoop, 0.5, std::nullopt }), R"({eventType:"Plugin::setLoop",data:false})" },
        { "loop at 0.51 is on", buildPlaybackControl ({ PlaybackAction::setLoop, 0.51, std::nullopt }), R"({eventType:"Plugin::setLoop",data:true})" },
        { "volume is a text", buildPlaybackControl ({ PlaybackAction::setVolume, 0.25, std::nullopt }), R"({eventType:"Plugin::setVol",data:"0.250000"})" },
        { "key", buildKeyParams ({ "D#" }), R"({eventType:"Plugin::setKey",data:{key:"D#"}})" },
        { "transpose swaps the names", buildTransposeParams ({ true, false }),
          R"({eventType:"Plugin::setTranspose",data:{enabled:false,shouldPitchShift:true}})" },
        { "pitch", buildPitchParams ({ -3.0f }), R"({eventType:"Plugin::setPitch",data:{pitch:"-3.000000"}})" },
        { "timestretch", buildTimestretchParams ({ true, 1.25 }),
          R"({eventType:"Plugin::setTimestretch",data:{state:true,factor:"1.250000"}})" },
        { "tonality", buildTonalityParams ({ "minor" }), R"({eventType:"Plugin::setTonality",data:{tonality:"minor"}})" },
        { "reverse", buildReverseParams ({ true }), R"({eventType:"Plugin::setReverse",data:{reverse:true}})" },
        { "fetch keeps the order and repeats",
          buildFetchMP3s ({ juce::StringArray { "https://c.example/1.mp3", "https://c.example/2.mp3", "https://c.example/1.mp3" } }),
          R"({eventType:"Plugin::fetchMP3s",data:{files:["https://c.example/1.mp3","https://c.example/2.mp3","https://c.example/1.mp3"]}})" },
        { "status", buildStatus ({ ConnectionStatus::connected, "hi" }), "absent" },
        { "heartbeat", withData (MessageType::heartbeat, {}), "absent" },
        { "playhead sync", buildPlayheadSync ({ 1.0, 120.0, true, false }), "absent" },
        { "server control", buildServerControl ({ ServerAction::pause }), "absent" },
        { "a key payload that is a text", withData (MessageType::keyParams, "C"), "absent" },
        { "a pitch payload that is not an object", withData (MessageType::pitchParams, 3), "absent" },
        { "a reverse payload that is not an object", withData (MessageType::reverseParams, true), "absent" },
        { "an unknown playback action", withData (MessageType::playbackControl, object ({ { "action", "rewind" } })), "absent" },
        { "a tempo that is not finite", withData (MessageType::sampleLoad, object ({ { "url", "https://c.example/x.mp3" },
                                                                                    { "bpm", std::numeric_limits<double>::infinity() } })),
          "absent" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (IPCRequestConverter::ipcMessageToValue (c.message)), c.expected) << c.what;
}

TEST (IPCRequestConverter, NumbersAreWrittenWithAPointInAnyLocale)
{
    const CommaLocale comma;
    EXPECT_EQ (IPCRequestConverter::fixedSix (0.25), "0.250000");
    EXPECT_EQ (IPCRequestConverter::fixedSix (-3.0), "-3.000000");
    EXPECT_EQ (describe (IPCRequestConverter::ipcMessageToValue (buildPlaybackControl ({ PlaybackAction::setVolume, 0.5, std::nullopt }))),
               R"({eventType:"Plugin::setVol",data:"0.500000"})");
}

TEST (IPCRequestConverter, TimecodesReadBackByTheHandlersTimeParser)
{
    const struct
    {
        double seconds;
        const char* text;
        double readBack;
    } cases[] = {
        { 0.0, "00:00:000", 0.0 },
        { 61.5, "01:01:500", 61.5 },
        { 3725.25, "1:02:05:250", 3725.25 },
        { 1.0004, "00:01:000", 1.0 },     // truncated below a millisecond
        { 59.9999, "00:59:999", 59.999 },
        { 36000.0, "10:00:00:000", 36000.0 },
        { -3.0, "00:00", 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto text = IPCRequestConverter::formatTimecode (c.seconds);
        EXPECT_EQ (text, c.text) << c.seconds;
        EXPECT_NEAR (WebMessageHandler::parseTimeToSeconds (text), c.readBack, 1e-9) << c.seconds;
    }
}
