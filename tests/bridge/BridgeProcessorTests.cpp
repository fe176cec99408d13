/*
 * Runs the Bridge's processor against a real program-side server and a local file server, and
 * checks the sound of its blocks, the parameters that follow the host and the reports it sends
 * back. connect() joins the two ends, play() has a sample fetched and started, and runBlock() then
 * drives the processor with the test's play head. Connections, commands and loads take effect some
 * time after they are sent, so the tests wait for a visible sign before they judge a block. The
 * sync thread's send and wait rules are tested at the end as plain functions with fixed times.
 */
#include "tests/bridge/BridgeTestSupport.h"

#include "bridge/PlayheadSyncThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioThreadStandIn.h"
#include "tests/support/ServedAudio.h"

#include <gtest/gtest.h>

using namespace bridge_test;
using namespace vorn::ipc;

namespace
{
class BridgeProcessor : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so no test waits for samples that
    // cannot be served.
    void SetUp() override { ASSERT_TRUE (served.isReady()); }

    void connect()
    {
        program = std::make_unique<Program>();
        ASSERT_TRUE (program->started);
        bridge = makeBridge (program->server.getPort(), playHead);
        // Both ends must agree: the Bridge's flag lets a test look at the processor at once, and
        // the program's count lets it send at once and compare later counts with 1.
        ASSERT_TRUE (waitFor ([this] { return bridge->isConnectedToDesktopApp() && program->connects == 1; }));
    }

    /** Has the program send a sample and waits until the Bridge plays it. */
    void play (const juce::String& path, const juce::String& id, double bpm = 120.0)
    {
        ASSERT_TRUE (program->server.sendSampleLoad ({ served.url (path), id, bpm, "A", std::nullopt, 0.0 }));
        // The id alone would not do: when the same sample is sent again it already matches, and
        // then the playing flag is the real sign.
        ASSERT_TRUE (waitFor ([this, id] { return bridge->getCurrentMP3Id() == id && bridge->isPlaying(); }));
    }

    float parameter (const char* id) { return bridge->getParameterManager().getValue (id); }

    ServedAudio& served = ServedAudio::get();
    // Declared before the Bridge that is given it, so it is destroyed after it.
    HostPlayHead playHead;
    std::unique_ptr<Program> program;
    std::unique_ptr<PluvexAudioProcessor> bridge;
};
} // namespace

TEST_F (BridgeProcessor, WithoutTheProgramItIsSilentAndTheTempoDoesNotFollowTheHost)
{
    bridge = makeBridge (closedPort(), playHead);
    playHead.tempo = 97.0;

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (runBlock (*bridge, playHead), 0.0f);

    EXPECT_FALSE (bridge->isConnectedToDesktopApp());
    EXPECT_FALSE (bridge->isServerActive());
    // The host's 97 is not taken over; the tempo stays at its starting value of 120.
    EXPECT_FLOAT_EQ (parameter ("bpm"), 120.0f);
    EXPECT_EQ (bridge->getLeftLevel(), 0.0f);
    EXPECT_EQ (bridge->getRightLevel(), 0.0f);
}

TEST_F (BridgeProcessor, ConnectedWithoutASampleTheTempoFollowsTheHostBlockByBlock)
{
    connect();
    EXPECT_TRUE (bridge->isServerActive());

    playHead.tempo = 97.0;
    EXPECT_EQ (runBlock (*bridge, playHead), 0.0f);
    EXPECT_FLOAT_EQ (parameter ("bpm"), 97.0f);

    playHead.tempo = 131.5;
    runBlock (*bridge, playHead);
    EXPECT_FLOAT_EQ (parameter ("bpm"), 131.5f);
}

TEST_F (BridgeProcessor, ConnectingSendsAReportAtOnceAndTheThreadReportsPlayStateChanges)
{
    connect();

    // The processor's own report and the thread's first one, though nothing plays.
    ASSERT_TRUE (waitFor ([this] { return program->reports().size() >= 2; }));
    EXPECT_FALSE (program->reports().front().playing);
    EXPECT_TRUE (bridge->getDesktopAppLink()->isPlayheadSyncRunning());

    play ("/files/long44k.wav", "long");
    // back() is the latest report; earlier ones from before the sample stay in the list.
    ASSERT_TRUE (waitFor ([this] { return program->reports().back().playing; }));

    // A stop goes out at once, woken through "is_playing".
    ASSERT_TRUE (program->server.sendPlaybackControl ({ PlaybackAction::stop, 0.0, std::nullopt }));
    ASSERT_TRUE (waitFor ([this] { return ! program->reports().back().playing; }));
}

TEST_F (BridgeProcessor, APauseFromTheProgramSilencesTheNextBlockUntilTheNextPlayRequest)
{
    connect();
    play ("/files/long44k.wav", "long");

    // The host stands still, so the sound comes from the program's request alone. Blocks are run
    // until one is heard, as the first may still be silent.
    playHead.playing = false;
    ASSERT_TRUE (waitFor ([this] { return runBlock (*bridge, playHead) > 0.0f; }));
    EXPECT_GT (bridge->getLeftLevel(), 0.0f);

    ASSERT_TRUE (program->server.sendServerControl (ServerAction::pause));
    ASSERT_TRUE (waitFor ([this] { return ! bridge->isServerActive(); }));
    EXPECT_EQ (runBlock (*bridge, playHead), 0.0f);
    // The pause stops playback and does not just mute it, which is why the resume below brings no
    // sound back by itself. The connection stays up throughout.
    EXPECT_FALSE (bridge->isPlaying());
    EXPECT_TRUE (bridge->isConnectedToDesktopApp());

    // The resume lets sound through again, but nothing plays until asked.
    ASSERT_TRUE (program->server.sendServerControl (ServerAction::resume));
    ASSERT_TRUE (waitFor ([this] { return bridge->isServerActive(); }));
    EXPECT_EQ (runBlock (*bridge, playHead), 0.0f);

    ASSERT_TRUE (program->server.sendPlaybackControl ({ PlaybackAction::play, 0.0, std::nullopt }));
    ASSERT_TRUE (program->server.sendSampleLoad ({ served.url ("/files/long44k.wav"), "long", 120.0, "A", std::nullopt, 0.0 }));
    // The id is still "long" from the first load and would tell nothing, so the wait is for
    // playback.
    ASSERT_TRUE (waitFor ([this] { return bridge->isPlaying(); }));
    EXPECT_GT (runBlock (*bridge, playHead), 0.0f);
}

TEST_F (BridgeProcessor, AProgramKilledAndRestartedGetsTheSameSampleFetchedAgain)
{
    connect();
    const auto port = program->server.getPort();
    // The query makes this an address no other test here asks for, and with the log cleared the
    // count of fetches is exact.
    const juce::String path ("/files/tone44k.wav?restart");
    served.server().clearLog();
    play (path, "tone");
    EXPECT_EQ (served.server().countGets (path), 1);

    // The program goes: the Bridge pauses, stops reporting and is silent at once.
    program.reset();
    // The checks after this do not wait: once the connected flag has cleared, the pause, the stop
    // and the end of the reports must have happened as well.
    ASSERT_TRUE (waitFor ([this] { return ! bridge->isConnectedToDesktopApp(); }));
    EXPECT_FALSE (bridge->isServerActive());
    EXPECT_FALSE (bridge->isPlaying());
    EXPECT_FALSE (bridge->getDesktopAppLink()->isPlayheadSyncRunning());
    EXPECT_EQ (runBlock (*bridge, playHead), 0.0f);

    // Back on the same port: the client's timer reconnects, and the same address is
    // loaded afresh instead of restarting what was there.
    program = std::make_unique<Program> (PortRange { port, port });
    // The same port has to be won again, because the Bridge keeps dialling the one it was made
    // with.
    ASSERT_TRUE (program->started);
    // The longer limit leaves room for the client's timer, which decides when the next attempt is
    // made.
    ASSERT_TRUE (waitFor ([this] { return bridge->isConnectedToDesktopApp() && program->connects == 1; }, 20000));
    play (path, "tone");
    // One fetch before the restart and one after it; a count of 1 would mean the old sample was
    // started again.
    EXPECT_EQ (served.server().countGets (path), 2);
}

TEST_F (BridgeProcessor, AOneShotNeitherLoopsNorFollowsTheTempo)
{
    connect();
    // Time-stretching has to be on to begin with, or a one-shot that does not follow would prove
    // nothing. The host's 90 differs from the sample's 120 for the same reason.
    ASSERT_FLOAT_EQ (parameter ("should_timestretch"), 1.0f);
    playHead.tempo = 90.0;

    play ("/files/long44k.wav", "12-oneshot-3");
    EXPECT_FLOAT_EQ (parameter ("override_bypass_timestretch"), 1.0f);
    EXPECT_FALSE (bridge->isLooping());

    // A block has to run before the next check, since the host's tempo reaches the processor in
    // its blocks.
    runBlock (*bridge, playHead);
    EXPECT_FALSE (bridge->isFollowingHost());

    // The text is exact: another spelling is an ordinary loop that follows the host.
    play ("/files/tone44k.wav", "12-OneShot-3");
    EXPECT_FLOAT_EQ (parameter ("override_bypass_timestretch"), 0.0f);
    EXPECT_TRUE (bridge->isLooping());
    runBlock (*bridge, playHead);
    EXPECT_TRUE (bridge->isFollowingHost());
}

TEST_F (BridgeProcessor, BlocksAllocateNothingOnTheAudioThreadConnectedOrNot)
{
    // Without a working counter a result of 0 would mean nothing, so the test is skipped.
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    connect();
    play ("/files/long44k.wav", "long");
    AudioThreadStandIn audioThread;

    // The first blocks may size what the engine keeps; the host plays from then on, so
    // "is_playing" changes on the audio thread too and wakes the sync thread there.
    playHead.playing = true;
    audioThread.run ([this] { for (int i = 0; i < 20; ++i) runBlock (*bridge, playHead); });

    // Buffers made here: only what the blocks themselves allocate is counted.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Room for events is set aside now, outside the counted part.
    midi.ensureSize (1024);

    // Runs blocks on the audio thread and returns how many allocations they made. The scope opens
    // and is read inside the job, so what it costs to hand the job over is not counted.
    const auto counted = [&] (int blocks)
    {
        int allocations = 0;
        audioThread.run ([&]
        {
            AllocationCounter::Scope scope;

            for (int i = 0; i < blocks; ++i)
            {
                bridge->processBlock (buffer, midi);
                // Moves the host on by one block, 512 samples, so that its position advances as in
                // real playback.
                playHead.position += buffer.getNumSamples();
            }

            allocations = scope.count();
        });
        return allocations;
    };

    // The three states follow one another on one Bridge: playing, paused, cut off. Each change is
    // awaited before counting, so the count covers the new state and not the way into it.
    EXPECT_EQ (counted (50), 0) << "connected and playing";

    ASSERT_TRUE (program->server.sendServerControl (ServerAction::pause));
    ASSERT_TRUE (waitFor ([this] { return ! bridge->isServerActive(); }));
    EXPECT_EQ (counted (20), 0) << "paused by the program";

    program.reset();
    ASSERT_TRUE (waitFor ([this] { return ! bridge->isConnectedToDesktopApp(); }));
    EXPECT_EQ (counted (20), 0) << "not connected";
}

TEST_F (BridgeProcessor, OpenAppWhileConnectedMakesNoNewConnection)
{
    connect();
    EXPECT_TRUE (bridge->connectToDesktopApp());
    // The wait is expected to run out: for 300 ms neither count may rise. A connection dropped and
    // made again would show in one of them.
    EXPECT_FALSE (waitFor ([this] { return program->connects > 1 || program->losses > 0; }, 300));
}

TEST (BridgeParameters, TheBridgeHasItsOwnNameAndParameters)
{
    HostPlayHead playHead;
    auto bridge = makeBridge (closedPort(), playHead);
    auto& parameters = bridge->getParameterManager();
    EXPECT_EQ (bridge->getName(), "Vorn Bridge");

    EXPECT_FLOAT_EQ (parameters.getParamData ("is_pitch_linked_to_key").defaultValue, 1.0f);
    EXPECT_FLOAT_EQ (parameters.getParamData ("override_bypass_timestretch").defaultValue, 0.0f);

    const auto key = parameters.getParamData ("user_selected_key");
    EXPECT_EQ (key.type, pluvex::ParameterManager::ParamData::Choice);
    // The order matters because a choice's value is its index: the list starts at A = 0, which
    // makes C 3 and F# 9.
    EXPECT_EQ (key.choices, juce::StringArray ({ "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" }));

    // The program's routing flag is the program's alone.
    EXPECT_ANY_THROW (parameters.getParamData ("is_connected_to_bridge"));
}

//==============================================================================
TEST (PlayheadSyncThread, IntervalIsKeptWithinItsLimits)
{
    HostPlayHead playHead;
    auto bridge = makeBridge (closedPort(), playHead);

    // 5 is raised to the lower limit of 10, 5000 is cut to the upper limit of 1000, and 50 is
    // kept.
    for (const auto& [asked, kept] : { std::pair { 5, 10 }, { 50, 50 }, { 5000, 1000 } })
        EXPECT_EQ (PlayheadSyncThread (*bridge, asked).getIntervalMs(), kept) << asked;
}

TEST (PlayheadSyncThread, SendRules)
{
    using Last = PlayheadSyncThread::LastReport;
    using Report = PlayheadSyncThread::Report;
    // The fields are position in seconds, tempo, playing and the time of sending in milliseconds.
    const Last sentAt1000 { 2.0, 120.0, true, 1000 };

    const struct
    {
        const char* what;
        Report now;
        Last last;
        juce::int64 nowMs;
        bool send;
    } cases[] = {
        { "nothing sent yet, nothing plays", { 0.0, 120.0, false }, Last {}, 5, true },
        { "play state changed, inside the interval", { 2.0, 120.0, false }, sentAt1000, 1001, true },
        { "moved, interval passed", { 2.05, 120.0, true }, sentAt1000, 1050, true },
        { "moved, inside the interval", { 2.05, 120.0, true }, sentAt1000, 1049, false },
        { "moved 1 ms or less", { 2.001, 120.0, true }, sentAt1000, 5000, false },
        { "tempo moved", { 2.0, 120.2, true }, sentAt1000, 1050, true },
        { "tempo moved 0.1 or less", { 2.0, 120.1, true }, sentAt1000, 5000, false },
        { "steady and stopped", { 2.0, 120.0, true }, sentAt1000, 90000, false },
    };

    // With an interval of 50, a report sent at 1000 lets the next go at 1050 but not at 1049. A
    // first report or a changed play state goes out regardless of the interval, while a move of 1
    // ms or a tempo change of 0.1 is too small however long ago the last one was.
    for (const auto& c : cases)
        EXPECT_EQ (PlayheadSyncThread::shouldSend (c.now, c.last, c.nowMs, 50), c.send) << c.what;

    // Waits: the rest of the interval, a full one after a report, and a full one when
    // idle long past the interval (never a pass every millisecond).
    EXPECT_EQ (PlayheadSyncThread::waitAfterPass (sentAt1000, 1020, 50, false), 30);
    // At 1020, 20 of the 50 ms are used up, which leaves the 30 above; true says that this pass
    // sent a report, so a full interval starts anew. At 90000 the remainder would be far below 0,
    // and the full 50 is taken instead.
    EXPECT_EQ (PlayheadSyncThread::waitAfterPass (sentAt1000, 1020, 50, true), 50);
    EXPECT_EQ (PlayheadSyncThread::waitAfterPass (sentAt1000, 90000, 50, false), 50);
    EXPECT_EQ (PlayheadSyncThread::waitAfterPass (Last {}, 90000, 50, false), 50);
}
