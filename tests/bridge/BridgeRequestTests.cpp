/*
 * Hands ready-made messages straight to the link's handleMessage() and checks what becomes of the
 * Bridge's parameters, playback and loads. The Bridge dials a closed port, so nothing else sends
 * it commands. Parameter and server commands have taken effect when receive() returns and are
 * checked at once; sample loads and fetches finish later and are awaited. Refused addresses are
 * recognised by the load or job that never starts.
 */
#include "tests/bridge/BridgeTestSupport.h"

#include "bridge/BridgeDesktopLink.h"
#include "ipc/MessagePayloads.h"
#include "tests/support/ServedAudio.h"

#include <gtest/gtest.h>

using namespace bridge_test;
using namespace vorn::ipc;

namespace
{
/** The program's commands handed to a Bridge's link as they arrive, with no program
    running: what each does to the Bridge's parameters and playback. */
class BridgeRequests : public ::testing::Test
{
protected:
    void receive (const IPCMessage& message) { link().handleMessage (message); }

    BridgeDesktopLink& link() { return *static_cast<BridgeDesktopLink*> (bridge->getDesktopAppLink()); }
    float parameter (const char* id) { return bridge->getParameterManager().getValue (id); }
    void set (const char* id, float value) { bridge->getParameterManager().setValue (id, value); }

    ServedAudio& served = ServedAudio::get();
    HostPlayHead playHead;
    std::unique_ptr<PluvexAudioProcessor> bridge = makeBridge (closedPort(), playHead);
};
} // namespace

TEST_F (BridgeRequests, ParameterCommandsSetTheBridgesParameters)
{
    const struct
    {
        const char* what;
        IPCMessage message;
        const char* id;
        // Where a command should act, before differs from after, so an ignored command is noticed;
        // where it should change nothing, the two are equal.
        float before, after;
    } cases[] = {
        { "seek below 0", buildPlaybackControl ({ PlaybackAction::seek, -4.0, std::nullopt }), "position", 3.0f, 0.0f },
        { "seek", buildPlaybackControl ({ PlaybackAction::seek, 12.5, std::nullopt }), "position", 0.0f, 12.5f },
        { "volume", buildPlaybackControl ({ PlaybackAction::setVolume, 0.25, std::nullopt }), "volume", 1.0f, 0.25f },
        { "loop at 0.5 is off", buildPlaybackControl ({ PlaybackAction::setLoop, 0.5, std::nullopt }), "is_looping", 1.0f, 0.0f },
        { "loop at 0.51 is on", buildPlaybackControl ({ PlaybackAction::setLoop, 0.51, std::nullopt }), "is_looping", 0.0f, 1.0f },
        { "transpose: lockKey locks", buildTransposeParams ({ true, false }), "should_lock_key", 1.0f, 0.0f },
        { "transpose: enabled shifts", buildTransposeParams ({ true, false }), "should_pitch_shift", 0.0f, 1.0f },
        { "pitch", buildPitchParams ({ -3.0f }), "shift", 0.0f, -3.0f },
        { "pitch turns the shift on", buildPitchParams ({ -3.0f }), "should_pitch_shift", 0.0f, 1.0f },
        { "tonality changes nothing", buildTonalityParams ({ "minor" }), "user_selected_key_is_minor", 0.0f, 0.0f },
        { "reverse before any sample", buildReverseParams ({ true }), "should_reverse", 0.0f, 1.0f },
        { "key", buildKeyParams ({ "F#" }), "key", 0.0f, 9.0f },
        { "key sets the chosen key", buildKeyParams ({ "F#" }), "user_selected_key", 0.0f, 9.0f },
        { "timestretch factor", buildTimestretchParams ({ true, 2.0 }), "timestretch_factor", 1.0f, 0.5f },
        { "a volume past the range", buildPlaybackControl ({ PlaybackAction::setVolume, 7.0, std::nullopt }), "volume", 0.5f, 1.0f },
        { "a pitch past the range", buildPitchParams ({ -40.0f }), "shift", 0.0f, -12.0f },
        { "a stretch past the range", buildTimestretchParams ({ true, 100.0 }), "timestretch_factor", 1.0f, 0.5f },
        { "play without data changes nothing", buildPlaybackControl ({ PlaybackAction::play, 0.0, std::nullopt }), "is_playing", 0.0f, 0.0f },
        { "a status message changes nothing", buildStatus ({ ConnectionStatus::connected, "x" }), "volume", 0.5f, 0.5f },
    };

    // The stretch factor is the inverse of the one sent: 2 gives 0.5, and 100 would give 0.01 but
    // ends at 0.5. Likewise a volume of 7 ends at 1 and a pitch of -40 at -12. Looping needs more
    // than 0.5, and "F#" becomes 9, its index counted from A = 0.
    for (const auto& c : cases)
    {
        // All rows share one Bridge, so the starting value is set anew and nothing left by an
        // earlier row counts.
        set (c.id, c.before);
        receive (c.message);
        EXPECT_FLOAT_EQ (parameter (c.id), c.after) << c.what;
    }
}

TEST_F (BridgeRequests, AOneShotSampleLoadPlaysFromTheStartWithItsTempoAndMinorKey)
{
    ASSERT_TRUE (served.isReady());
    receive (buildSampleLoad ({ served.url ("/files/tone44k.wav"), "12-oneshot-3", 90.0, "F#m", std::nullopt, 0.0 }));
    ASSERT_TRUE (waitFor ([this] { return bridge->getCurrentMP3Id() == "12-oneshot-3"; }));

    EXPECT_FLOAT_EQ (parameter ("override_bypass_timestretch"), 1.0f);
    EXPECT_FALSE (bridge->sampleKeyIsMajor.load());
    // "F#m" is split in two: the trailing "m" clears the major flag above, and "F#" gives index 9.
    EXPECT_EQ (bridge->getSampleKey(), 9);
    EXPECT_TRUE (bridge->isPlaying());
    EXPECT_FALSE (bridge->isLooping());
    // A start at 0 would mean "where it is": the program's 0 is the very start.
    EXPECT_NEAR (bridge->getPlayPositionSeconds(), 0.0001, 0.001);
}

TEST_F (BridgeRequests, OnlyWebAddressesAreFetched)
{
    ASSERT_TRUE (served.isReady());
    const auto local = served.folder().getChildFile ("tone44k.wav");
    // The file must exist, so that the refusal below is due to the kind of address and not to a
    // missing file.
    ASSERT_TRUE (local.existsAsFile());

    // Refused before a load or a job starts (a started one would still be running here).
    receive (buildSampleLoad ({ juce::URL (local).toString (false), "local", 120.0, "C", std::nullopt, 0.0 }));
    EXPECT_EQ (bridge->getNumRunningLoads(), 0);

    receive (buildFetchMP3s ({ juce::StringArray { juce::URL (local).toString (false), "ftp://127.0.0.1/x.mp3" } }));
    EXPECT_EQ (bridge->getThreadPool().getNumJobs(), 0);
}

TEST_F (BridgeRequests, AnUncachedAddressNamedTwiceIsFetchedTwice)
{
    ASSERT_TRUE (served.isReady());
    const juce::String path ("/files/tone44k.wav?twice");
    served.server().clearLog();

    receive (buildFetchMP3s ({ juce::StringArray { served.url (path), served.url (path) } }));
    // The server counts a request before its data has been stored, so the wait also covers the
    // jobs; only then can the cache be checked.
    ASSERT_TRUE (waitFor ([&] { return served.server().countGets (path) == 2 && bridge->getThreadPool().getNumJobs() == 0; }));
    EXPECT_TRUE (bridge->getSampleCache().contains (served.url (path)));
}

TEST_F (BridgeRequests, ServerControlPausesAndResumesAndABadOneChangesNothing)
{
    // Not connected: the flag alone tells what the program asked.
    receive (buildServerControl ({ ServerAction::resume }));
    EXPECT_TRUE (bridge->isServerActive());

    // The type is right but the payload is bare text instead of an object. The flag is on at this
    // point, so a message wrongly taken as a pause would show.
    IPCMessage bad { MessageType::serverControl, juce::var ("pause"), currentTimestamp() };
    receive (bad);
    EXPECT_TRUE (bridge->isServerActive());

    // The same request in its proper form does turn the flag off, so it was the payload's form
    // that made the difference.
    receive (buildServerControl ({ ServerAction::pause }));
    EXPECT_FALSE (bridge->isServerActive());
}
