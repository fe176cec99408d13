#include "processor/KeyNames.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioThreadStandIn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
// At 48 kHz one block lasts about 10.7 ms, so bounds written as 20 * blockSize below leave 10240
// samples, about 213 ms.
constexpr int blockSize = 512;

/** A host play head whose answers the test sets block by block. */
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    // Until set() has been called once, this answers with an empty Optional, as a host without
    // position information does.
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    // Replaces the whole answer, so nothing of an earlier block's position is left. Call it before
    // the block that is to see it.
    void set (bool playing, double bpm, juce::int64 samplePosition)
    {
        PositionInfo p;
        p.setIsPlaying (playing);
        p.setBpm (bpm);
        p.setTimeInSamples (samplePosition);
        p.setTimeInSeconds ((double) samplePosition / rate);
        // Beats are worked out as if this tempo had held since 0: sample 144000 is 3 s, which is 6
        // beats at 120 BPM but 3 beats at 60 BPM. Changing bpm between two blocks therefore also
        // makes the beat position jump; tests that need a continuous beat count use TimelineHost.
        p.setPpqPosition ((double) samplePosition / rate * bpm / 60.0);
        // Not the usual 4/4, so a test that finds a numerator of 3 knows that it came from this
        // play head.
        p.setTimeSignature (TimeSignature { 3, 4 });
        info = p;
    }

    juce::Optional<PositionInfo> info;
};

/** A host timeline whose tempo the test changes between blocks: the beat position
    (PPQ) advances at the tempo of each block, as a real host's does, so after a tempo
    change it no longer equals seconds × tempo / 60. */
class TimelineHost final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo p;
        p.setIsPlaying (true);
        p.setBpm (bpm);
        p.setTimeInSamples (samples);
        p.setTimeInSeconds ((double) samples / rate);

        // Left unset, the beat position is an empty Optional, which is different from a beat
        // position of 0.
        if (givesBeats)
            p.setPpqPosition (beats);

        return p;
    }

    // Moves the timeline on at the tempo set now, so bpm must be set before the block and
    // advance() called after it. One block of 512 samples at 120 BPM adds 512 / 48000 * 2, about
    // 0.0213 beats.
    void advance (int numSamples)
    {
        samples += numSamples;
        beats += numSamples / rate * bpm / 60.0;
    }

    double bpm = 120.0;
    double beats = 0.0;
    juce::int64 samples = 0;
    // False makes the host give seconds and tempo but no beats, so the processor has to find its
    // place from the seconds.
    bool givesBeats = true;
};

/** Waits (yielding) until done holds, for at most ten seconds; returns done. */
bool waitUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::yield();

    // Asks once more after the loop, so a condition that came true just as the time ran out still
    // counts.
    return done();
}

// Both channels carry the same sine of amplitude 0.5, starting at phase 0. The same arguments give
// the same values again, which lets a test make a second copy to compare the output with.
juce::AudioBuffer<float> sineSample (double seconds, double frequency = 440.0)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return b;
}

/** One short burst per beat at the given tempo, so onsets mark the sample's beats. */
juce::AudioBuffer<float> clickSample (double seconds, double tempo)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    b.clear();
    // 4 ms are 192 samples, which hold six whole cycles of the 1500 Hz tone, so a burst begins and
    // ends close to 0.
    const auto burst = (int) (0.004 * rate);

    // At 120 BPM the bursts start at samples 0, 24000, 48000 and so on. Each start is rounded from
    // the beat's time by itself, so rounding does not add up, and a burst that would run past the
    // end is cut there.
    for (double beat = 0.0; beat < seconds; beat += 60.0 / tempo)
        for (int i = 0; i < burst; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (const auto at = (int) std::lround (beat * rate) + i; at < b.getNumSamples())
                    b.setSample (ch, at, 0.8f * (float) std::sin (juce::MathConstants<double>::twoPi * 1500.0 * i / rate));

    return b;
}

/** Times (seconds from the recording's start) where the signal first rises above the
    threshold after at least 100 ms below it. */
std::vector<double> onsets (const std::vector<float>& samples, float threshold)
{
    std::vector<double> found;
    // 4800 samples. This must be longer than the gaps inside a burst, where the tone crosses 0,
    // and shorter than the gap between two beats, which is about 23800 samples at 120 BPM.
    const auto quiet = (size_t) (0.1 * rate);
    size_t lastLoud = 0;
    bool any = false;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        if (std::abs (samples[i]) < threshold)
            continue;

        // The gap is measured from the last loud sample and not from the last onset, so a long
        // sound counts once however long it lasts. The first loud sample counts without a gap
        // before it.
        if (! any || i - lastLoud > quiet)
            found.push_back ((double) i / rate);

        any = true;
        lastLoud = i;
    }

    return found;
}

/** A prepared processor with a player installed through the loader's seam; blocks run
    on one stand-in audio thread, as a host would call them. */
struct Rig
{
    // Prepares the processor before the player goes in. The sample has the processor's own rate,
    // so a position in seconds times 48000 is the read position in samples.
    explicit Rig (double sampleSeconds = 10.0)
    {
        processor.prepareToPlay (rate, blockSize);
        processor.swapInPlayer (std::make_unique<SamplePlayer> (sineSample (sampleSeconds), rate));
    }

    // The members are destroyed in reverse order, the host before the processor. Taking the play
    // head away here keeps the processor from holding a pointer to a host that is already gone.
    ~Rig() { processor.setPlayHead (nullptr); }

    // A tempo of -1 stands for a sample without a known tempo; the tests below use it to leave the
    // stretch to the factor alone.
    void setSample (float tempo, int key)
    {
        const juce::SpinLock::ScopedLockType lock (processor.getPlayerLock());
        processor.setSampleTempoAndKeyWhileLocked (tempo, key);
    }

    // Without this call the processor has no play head, and whatever host.set() is given has no
    // effect.
    void useHost() { processor.setPlayHead (&host); }

    /** Runs one host block and returns its peak level. */
    float block (int numSamples = blockSize)
    {
        // The flags keep the memory and clear nothing, so the buffer still holds the previous
        // block's output. A test that expects silence therefore also proves that the processor
        // overwrites or clears what it is handed.
        buffer.setSize (2, numSamples, false, false, true);
        // The peak is read on the test's thread right after, so run must not return before the
        // block is done.
        audioThread.run ([&] { processor.processBlock (buffer, midi); });
        return buffer.getMagnitude (0, numSamples);
    }

    /** The host advances one block per call from the given position. */
    float hostBlock (bool playing, double bpm, juce::int64 position)
    {
        host.set (playing, bpm, position);
        return block();
    }

    /** A sample at 120 BPM in key 0 following a host that plays at 120 BPM from 0 for
        the given blocks; returns the host's position for the next block. */
    juce::int64 followPlayingHost (int blocks)
    {
        // Sample and host share one tempo, so the stretch is 1 and the host's position in samples
        // is also the wanted position in the sample. Tests that use this compare the two directly.
        setSample (120.0f, 0);
        useHost();
        juce::int64 pos = 0;

        // The positions follow each other without a gap, so the processor sees a steady host.
        // After 10 blocks the returned position is 5120.
        for (int i = 0; i < blocks; ++i, pos += blockSize)
            hostBlock (true, 120.0, pos);

        return pos;
    }

    float value (const char* id) { return processor.getParameterManager().getValue (id); }
    void set (const char* id, float v) { processor.getParameterManager().setValue (id, v); }

    juce::int64 playerPosition()
    {
        // The position is read through the player pointer, so the lock is held until the value has
        // been copied out. There must be a player; the constructor has put one in.
        const juce::SpinLock::ScopedLockType lock (processor.getPlayerLock());
        return processor.getPlayerWhileLocked()->getReadPosition();
    }

    // Takes no lock, so call it between blocks or with the lock held. It names the player
    // installed at that moment; ask again after a switch.
    SamplePlayer& player() { return *processor.getPlayerWhileLocked(); }

    // Declared first and so destroyed last, after the host and the audio thread.
    PluvexAudioProcessor processor;
    ScriptedPlayHead host;
    AudioThreadStandIn audioThread;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

//==============================================================================
TEST (BlockProcessing, WithoutPlayerOrHostTheSampleSimplyPlays)
{
    PluvexAudioProcessor empty;
    empty.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer midi;
    empty.processBlock (b, midi);
    // A new AudioBuffer is not cleared, so exact zeros here mean that the processor cleared the
    // block itself although it had no player.
    EXPECT_EQ (b.getMagnitude (0, blockSize), 0.0f);

    Rig rig;
    rig.processor.startPlayback (true);
    EXPECT_EQ (rig.value ("is_playing"), 1.0f);

    auto peak = 0.0f;
    for (int i = 0; i < 20; ++i)
        peak = std::max (peak, rig.block());

    EXPECT_NEAR (peak, 0.5f, 0.1f);
    // 20 blocks are 10240 samples; the bound of 19 blocks leaves one block of slack. Together with
    // the peak this shows that the sample runs on at about normal speed.
    EXPECT_GT (rig.playerPosition(), 19 * blockSize);
}

// Sets the parameters, runs one block and then reads the player and the effect chain, so it holds
// whether a value is handed on at once or in the block.
TEST (BlockProcessing, ParameterCallbacksReachThePlayerAndTheEffectChain)
{
    Rig rig;
    rig.processor.startPlayback (true);
    rig.set ("volume", 0.25f);
    rig.set ("is_looping", 1.0f);
    rig.set ("position", 2.0f);
    rig.set ("input_gain", -6.0f);
    rig.set ("output_gain", -48.0f);
    rig.set ("power", 0.0f);
    rig.block();

    EXPECT_EQ (rig.player().getVolume(), 0.25f);
    EXPECT_TRUE (rig.player().isLooping());
    // 2 s are sample 96000. The block has already read on from there, hence a lower bound and not
    // an equal value.
    EXPECT_GE (rig.playerPosition(), (juce::int64) (2.0 * rate));
    auto& effect = rig.processor.getEffect();
    // Decibels become a linear gain as 10^(dB / 20): -6 dB is 10^-0.3, about 0.501, and -48 dB
    // below is 10^-2.4, about 0.004.
    EXPECT_NEAR (effect.getInputStage().getProcessor().getGainLinear(), std::pow (10.0f, -0.3f), 1.0e-6f);
    EXPECT_NEAR (effect.getOutputStage().getProcessor().getGainLinear(), std::pow (10.0f, -2.4f), 1.0e-6f);
    EXPECT_FALSE (effect.isEnabled());

    rig.set ("power", 1.0f);
    // Power is on again here, yet the bypass alone must keep the effect off. It comes back once
    // power is on and the bypass is off.
    rig.set ("host_bypass", 1.0f);
    rig.block();
    EXPECT_FALSE (effect.isEnabled());
    rig.set ("host_bypass", 0.0f);
    rig.block();
    EXPECT_TRUE (effect.isEnabled());
}

// Key indices count semitones up from A = 0. The way from the sample's key to the target is
// ((target - sample + 6) mod 12) - 6, which lies between -6 and 5. C from A gives 9 - 6 = 3; G#
// (11) from A gives 17 mod 12 = 5, so -1; A from D# (6) gives 0 - 6 = -6.
TEST (BlockProcessing, KeyShiftTakesTheShortestWayToTheTargetKey)
{
    struct Case { const char* target; const char* sampleKey; float shift; bool lock; bool pitchShift; float semitones; };

    const Case cases[] = {
        { "C", "A", 0, true, true, 3 },
        { "A", "D#", 0, true, true, -6 }, // a tritone goes down
        { "G#", "A", 0, true, true, -1 },
        { "C", "A", 2, false, true, 2 },  // lock off: transpose only
        { "A", "A", 12, true, false, 0 }, // pitch shift off: no change
        { "E", "", 0, true, true, 0 },    // no sample key: index -1 takes part as such
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.target) + " from " + c.sampleKey);
        Rig rig;
        rig.setSample (-1.0f, KeyNames::indexOf (c.sampleKey));
        rig.set ("key", (float) KeyNames::indexOf (c.target));
        rig.set ("shift", c.shift);
        rig.set ("should_lock_key", c.lock ? 1.0f : 0.0f);
        rig.set ("should_pitch_shift", c.pitchShift ? 1.0f : 0.0f);
        rig.block();

        // The row with sample index -1 takes its expected value from the formula and not from its
        // semitones column: 7 + 1 + 6 = 14, 14 mod 12 = 2, 2 - 6 = -4 semitones, a pitch factor of
        // about 0.794. The second "+ 12) % 12" keeps the remainder positive for negative sums.
        const auto expected = std::string (c.sampleKey).empty()
                                ? std::pow (2.0f, (float) ((((7 + 1 + 6) % 12) + 12) % 12 - 6) / 12.0f)
                                : std::pow (2.0f, c.semitones / 12.0f);
        EXPECT_NEAR (rig.processor.getTimeStretcher().getPitchFactor(), expected, 1.0e-5f);
    }
}

// The ratio is sample tempo / host tempo, the stretch is that times the factor, and the followed
// position is the host's 3 s divided by the stretch. For 90 BPM on a 120 BPM host: 0.75, 0.75 and
// 4 s. For 120 BPM on a 60 BPM host with factor 0.5: ratio 2, stretch 1 and 3 s.
TEST (BlockProcessing, HostTempoSetsTheStretchAndThePlayerFollowsTheHost)
{
    struct Case { float sampleTempo; double hostTempo; float factor; float stretch; float ratio; double target; };

    const Case cases[] = {
        { 90.0f, 120.0, 1.0f, 0.75f, 0.75f, 3.0 / 0.75 },  // 90 BPM on a 120 BPM host plays faster
        { 120.0f, 60.0, 0.5f, 1.0f, 2.0f, 3.0 / 1.0 },
        { -1.0f, 120.0, 1.5f, 1.5f, 1.0f, 3.0 / 1.5 },     // no sample tempo: the factor alone
        { 90.0f, 0.0, 1.0f, 1.0f, 1.0f, 3.0 },             // tempo 0 counts as no host tempo
        { 90.0f, std::numeric_limits<double>::quiet_NaN(), 1.0f, 1.0f, 1.0f, 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostTempo);
        Rig rig;
        rig.setSample (c.sampleTempo, 0);
        rig.set ("timestretch_factor", c.factor);
        rig.useHost();
        // This is the first block the processor runs, and nobody has called startPlayback. The
        // playing host alone must start the player and move it to the right place.
        rig.hostBlock (true, c.hostTempo, (juce::int64) (3.0 * rate));

        auto& ts = rig.processor.getTimeStretcher();
        EXPECT_FLOAT_EQ (ts.getStretchFactor(), c.stretch);
        EXPECT_FLOAT_EQ (rig.processor.getTempoRatio(), c.ratio);
        EXPECT_TRUE (rig.processor.isFollowingHost());
        EXPECT_NEAR (rig.processor.getFollowedTargetSecondsWhileLocked(), c.target, 1.0e-4);
        EXPECT_TRUE (rig.player().isPlaying());
        EXPECT_EQ (rig.value ("is_playing"), 1.0f);

        const auto targetSample = (juce::int64) std::llround (c.target * rate);
        EXPECT_GE (rig.playerPosition(), targetSample);
        // The lower bound shows that the seek took place. The upper one leaves 20 blocks for input
        // that is read beyond the target.
        EXPECT_LT (rig.playerPosition(), targetSample + 20 * blockSize);

        const auto usable = std::isfinite (c.hostTempo) && c.hostTempo > 0.0;
        // A tempo of 0 or NaN must not reach the parameter, which then still reads 120.
        EXPECT_FLOAT_EQ (rig.value ("bpm"), usable ? (float) c.hostTempo : 120.0f);
        EXPECT_EQ (rig.processor.getEffect().transport.numerator.load(), 3);
    }
}

// A stop by the host is not a pause by the user: isUserPaused stays false, so the next playing
// block resumes without a call of startPlayback.
TEST (BlockProcessing, HostStopsPausesAndResumesFromTheHostPosition)
{
    Rig rig;
    const auto pos = rig.followPlayingHost (10);

    rig.hostBlock (false, 120.0, pos);
    EXPECT_FALSE (rig.player().isPlaying());
    EXPECT_EQ (rig.value ("is_playing"), 0.0f);
    EXPECT_FALSE (rig.processor.isUserPaused());
    EXPECT_FALSE (rig.processor.isFollowingHost());
    EXPECT_EQ (rig.processor.getFollowedTargetSecondsWhileLocked(), 0.0f);

    const juce::int64 resumeAt = (juce::int64) (5.0 * rate);
    rig.hostBlock (true, 120.0, resumeAt);
    EXPECT_TRUE (rig.player().isPlaying());
    // The stretch is 1, so 5 s on the host are sample 240000. The old place, around sample 5120,
    // would miss this bound by far.
    EXPECT_GE (rig.playerPosition(), resumeAt);
    EXPECT_LT (rig.playerPosition(), resumeAt + 20 * blockSize);
}

TEST (BlockProcessing, AHostJumpCausesExactlyOneSeekAndOneReset)
{
    Rig rig;
    auto pos = rig.followPlayingHost (10);
    auto& ts = rig.processor.getTimeStretcher();

    // Counts are compared with this value and not with 0, because starting to follow the host may
    // already have reset the engine.
    const auto resetsBefore = ts.getResetCount();
    const auto positionBefore = rig.playerPosition();
    rig.hostBlock (true, 120.0, pos);
    pos += blockSize;
    EXPECT_EQ (ts.getResetCount(), resetsBefore); // steady host: no reset
    EXPECT_GT (rig.playerPosition(), positionBefore);

    // pos already stands where the next block was due, so the host is now 192000 samples further
    // on than the processor expects. The 10 s sample still has room there.
    pos += (juce::int64) (4.0 * rate); // the user moves the host's play head
    rig.hostBlock (true, 120.0, pos);
    EXPECT_EQ (ts.getResetCount(), resetsBefore + 1);
    const auto afterJump = rig.playerPosition();
    EXPECT_GE (afterJump, pos);
    EXPECT_LT (afterJump, pos + 20 * blockSize);

    // These blocks follow the jump without a gap. If the processor went on measuring against the
    // position from before the jump, it would seek and reset again here.
    for (int i = 0; i < 5; ++i)
    {
        pos += blockSize;
        rig.hostBlock (true, 120.0, pos);
    }

    EXPECT_EQ (ts.getResetCount(), resetsBefore + 1);
    EXPECT_GE (rig.playerPosition(), afterJump); // no second seek back
}

// After a user's pause the host plays on, but the processor must neither sound nor move until
// startPlayback, and must then join the host where it is now and not where the pause began.
TEST (BlockProcessing, UserPauseStaysSilentUntilStartThenSeeksToTheHost)
{
    Rig rig;
    auto pos = rig.followPlayingHost (20);

    rig.processor.pausePlayback();
    EXPECT_TRUE (rig.processor.isUserPaused());
    EXPECT_EQ (rig.value ("is_playing"), 0.0f);

    const auto pausedAt = rig.playerPosition();
    for (int i = 0; i < 30; ++i, pos += blockSize)
        EXPECT_EQ (rig.hostBlock (true, 120.0, pos), 0.0f) << i;

    EXPECT_EQ (rig.playerPosition(), pausedAt);

    // The call only lifts the pause; the place is checked after the next block, which sees the
    // host's position. By then the host has gone on by 30 blocks, to sample 25600.
    rig.processor.startPlayback (false);
    EXPECT_FALSE (rig.processor.isUserPaused());
    rig.hostBlock (true, 120.0, pos);
    EXPECT_GE (rig.playerPosition(), pos);
    EXPECT_LT (rig.playerPosition(), pos + 20 * blockSize);
}

TEST (BlockProcessing, StopWhileTheHostPlaysRewindsTheFollowedPosition)
{
    Rig rig;
    rig.setSample (120.0f, 0);
    rig.useHost();
    rig.hostBlock (true, 120.0, (juce::int64) (2.0 * rate));

    rig.processor.stopPlayback();
    EXPECT_TRUE (rig.processor.isUserPaused());
    EXPECT_EQ (rig.processor.getFollowedTargetSecondsWhileLocked(), 0.0f);
    // Read without another block in between, so stopPlayback itself has to rewind the player from
    // about sample 96000 to 0. This is what sets it apart from pausePlayback, which leaves the
    // position alone.
    EXPECT_EQ (rig.playerPosition(), 0);
    EXPECT_EQ (rig.value ("is_playing"), 0.0f);
}

// Without a player the calls must leave the parameters at 0, so that they do not show a playback
// or a direction that does not exist.
TEST (BlockProcessing, ReverseAndTransportWithoutPlayerDoNothing)
{
    PluvexAudioProcessor empty;
    empty.setReverse (true);
    empty.startPlayback (true);
    EXPECT_EQ (empty.getParameterManager().getValue ("should_reverse"), 0.0f);
    EXPECT_EQ (empty.getParameterManager().getValue ("is_playing"), 0.0f);

    Rig rig;
    rig.processor.setReverse (true);
    EXPECT_TRUE (rig.player().isReversed());
    EXPECT_EQ (rig.value ("should_reverse"), 1.0f);

    // Reverse from the start begins half a second before the end of a sample longer than 1 s.
    rig.processor.startPlayback (true);
    // The sample lasts 10 s, so 9.5 s are sample 456000. No block has run yet, hence the equal
    // value.
    EXPECT_EQ (rig.playerPosition(), (juce::int64) (9.5 * rate));
}

TEST (BlockProcessing, RoutedToBridgeIsSilentWhilePlaybackAdvances)
{
    Rig rig;
    rig.processor.startPlayback (true);
    rig.processor.routedToBridge = true;

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (rig.block(), 0.0f);

    EXPECT_GT (rig.playerPosition(), 9 * blockSize);
    EXPECT_GE (rig.processor.getTimeStretcher().getResetCount(), 1);

    rig.processor.routedToBridge = false;
    // The first block after the switch must already sound, without a silent block in between.
    EXPECT_GT (rig.block(), 0.1f);
}

// The processor was prepared for 512 samples, but a call brings 1636: three parts of 512 and one
// of 100. Five such calls make 8180 samples, so the bound of 12 blocks, 6144, is passed only if
// the later parts are played as well.
TEST (BlockProcessing, BlocksLongerThanPreparedRunInParts)
{
    Rig rig;
    rig.processor.startPlayback (true);

    for (int i = 0; i < 4; ++i)
        rig.block (3 * blockSize + 100);

    EXPECT_GT (rig.block (3 * blockSize + 100), 0.1f);
    EXPECT_GT (rig.playerPosition(), 12 * blockSize);
}

TEST (BlockProcessing, AudioPathDoesNotAllocateWithStretchPitchLoopAndReverse)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    Rig rig (3.0);
    rig.setSample (90.0f, 3);
    rig.set ("should_lock_key", 1.0f);
    rig.set ("shift", 2.0f);
    rig.set ("timestretch_factor", 0.8f);
    rig.set ("is_looping", 1.0f);
    rig.processor.setReverse (true);
    rig.useHost();

    {
        // player() takes no lock itself, so it is held here while the loop points change.
        const juce::SpinLock::ScopedLockType lock (rig.processor.getPlayerLock());
        rig.player().setLoopPoints (0.5, 2.5); // reverse wraps every 2 s of sample
    }

    juce::int64 pos = 0;
    const auto runBlocks = [&] (int count, juce::int64 jumpAt)
    {
        for (int i = 0; i < count; ++i)
        {
            // A jumpAt of -1 never equals i, so such a run has no jump.
            if (i == jumpAt)
                pos += (juce::int64) rate; // the host's play head moves: seek and reset

            rig.host.set (true, 120.0, pos);
            // Every 50th block has three times the prepared length, which brings the splitting of
            // long blocks into the count.
            rig.buffer.setSize (2, i % 50 == 49 ? 3 * blockSize : blockSize, false, false, true);
            rig.processor.processBlock (rig.buffer, rig.midi);
            // Advances by the real length of the block, so a long block does not look like a jump
            // of the host.
            pos += rig.buffer.getNumSamples();
        }
    };

    // Blocks on the stand-in audio thread, counting what they allocate there.
    int allocations = 0;
    // The scope is opened inside the lambda, on the thread that runs the blocks. It adds to
    // allocations without clearing it, so a caller that wants a new count sets it to 0 first.
    const auto countedBlocks = [&] (int count, juce::int64 jumpAt)
    {
        rig.audioThread.run ([&] {
            AllocationCounter::Scope scope;
            runBlocks (count, jumpAt);
            allocations += scope.count();
        });
    };

    const auto kitReady = [&] { return waitUntil ([&] { return rig.processor.getTimeStretcher().isKitReadyForReset(); }); };
    const auto& renderer = rig.processor.getPlaybackRenderer();

    // Sized for the longest block beforehand, so the setSize calls in runBlocks find enough memory
    // and add nothing to the count.
    rig.buffer.setSize (2, 3 * blockSize);
    rig.audioThread.run ([&] { runBlocks (50, 10); }); // the first blocks may size what the parts keep

    // The sample is in C (3) and the key A (0): a shift of 3 cancels the key's -3.
    struct Phase { const char* name; float shift; float sampleTempo; float factor; juce::int64 jumpAt; bool direct; };

    // Changes of the pitch while the engine plays are counted in
    // NoBlockAllocatesAfterPrepareForANewSampleOrAtNewFactors.

    for (const auto phase : { Phase { "shifted pitch, steady host", 2.0f, 90.0f, 0.8f, -1, false },
                              Phase { "shifted pitch, host jump", 2.0f, 90.0f, 0.8f, 100, false },
                              Phase { "no pitch shift, host jump", 3.0f, 90.0f, 0.8f, 100, false },
                              Phase { "neutral, played directly, host jump", 3.0f, 120.0f, 1.0f, 100, true } })
    {
        SCOPED_TRACE (phase.name);
        // With the key's -3, a shift of 2 leaves -1 semitone and a shift of 3 leaves 0. The
        // stretch is 90 / 120 * 0.8 = 0.6 in the first three phases, so the third still needs the
        // engine although its pitch is neutral. In the last phase it is 120 / 120 * 1 = 1, and the
        // player's samples go out directly.
        rig.set ("shift", phase.shift);
        rig.set ("timestretch_factor", phase.factor);
        rig.setSample (phase.sampleTempo, 3);
        // These blocks are not counted. They hand the phase's factors to the kit, which is then
        // given time to get ready, so the counted blocks measure steady running and the jump.
        rig.audioThread.run ([&] { runBlocks (5, -1); });
        // The kit's worker primes its reserve for these factors.
        ASSERT_TRUE (kitReady());

        allocations = 0;
        const auto resetsBefore = rig.processor.getTimeStretcher().getResetCount();
        countedBlocks (300, phase.jumpAt);

        EXPECT_EQ (allocations, 0);
        // 300 blocks are about 3.3 s of output, more than the 2 s loop, so the loop wraps on the
        // way. A wrap must not reset the engine; a jump of the host must, once.
        EXPECT_EQ (rig.processor.getTimeStretcher().getResetCount() - resetsBefore, phase.jumpAt >= 0 ? 1 : 0);
        EXPECT_GT (rig.buffer.getMagnitude (0, blockSize), 0.0f);
        EXPECT_EQ (renderer.isDirect(), phase.direct);
    }

    // From direct playback into the engine and back out, with the crossfades. The first
    // block at the new factors hands them to the kit, whose worker gets ready for them
    // while playback goes on directly; the switch follows.
    SCOPED_TRACE ("into the engine and out again");
    allocations = 0;
    // 5 - 3 = 2 semitones, so the engine is needed again; the shift of 3 further down brings the
    // pitch back to neutral.
    rig.set ("shift", 5.0f);
    countedBlocks (1, -1);
    ASSERT_TRUE (kitReady());
    countedBlocks (100, -1);
    EXPECT_FALSE (renderer.isDirect());

    rig.set ("shift", 3.0f);
    countedBlocks (100, -1);
    EXPECT_TRUE (renderer.isDirect());
    // Covers all three counted runs, 201 blocks with both switches, since the count was not
    // cleared in between.
    EXPECT_EQ (allocations, 0);
}

TEST (BlockProcessing, AnySeekLandsInsideTheSampleAndTheOutputStaysBounded)
{
    constexpr double length = 2.0;
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case { const char* name; double seconds; bool looping, reversed; };

    // The sizes stand around the limit of a 64-bit sample position: 1e14 s * 48000 is 4.8e18 and
    // still fits below about 9.2e18, while 2e14 s gives 9.6e18 and does not. Converting such a
    // double to an integer is undefined in C++, so the value has to be limited while it is still a
    // double.
    const Case cases[] = {
        { "1e14", 1.0e14, false, false },
        { "2e14", 2.0e14, false, false },
        { "1e15", 1.0e15, false, false },
        { "1e300", 1.0e300, false, false },
        { "-1e15", -1.0e15, false, false },
        { "NaN", nan, false, false },
        { "inf", inf, false, false },
        { "-inf", -inf, false, false },
        { "exact length", length, false, false },
        { "just past the end", length + 1.0 / rate, false, false },
        { "1e15 in a loop", 1.0e15, true, false },
        { "2e14 reversed", 2.0e14, false, true },
        { "1e15 looping and reversed", 1.0e15, true, true },
    };

    // The same seconds enter by three ways: as a value of the parameter, as a seek of the player,
    // and as the start position of a new play request. Each has to keep the position in range.
    enum class Route { positionParameter, playerSeek, playRequest };

    for (const auto& c : cases)
    {
        for (const auto route : { Route::positionParameter, Route::playerSeek, Route::playRequest })
        {
            SCOPED_TRACE (juce::String (c.name) + " by route " + juce::String ((int) route));
            Rig rig (length);
            rig.set ("should_timestretch", 0.0f);
            rig.set ("is_looping", c.looping ? 1.0f : 0.0f);
            rig.processor.setReverse (c.reversed);
            rig.processor.startPlayback (true);
            rig.block();

            switch (route)
            {
                case Route::positionParameter: rig.processor.setPositionSeconds (c.seconds); break;
                case Route::playerSeek: rig.processor.seekSeconds (c.seconds); break;
                case Route::playRequest:
                {
                    const juce::String address ("http://127.0.0.1:1/cached.wav");
                    // The decoded sample is stored under the very address that is requested next,
                    // so the request can be met without a download.
                    rig.processor.cacheDecodedSample (address, sineSample (length), rate);
                    const auto loop = c.looping ? std::optional (std::pair { 0.5, 1.5 }) : std::nullopt;
                    rig.processor.setNewURLAndPlay (juce::URL (address), "cached", 120.0, loop, 0, c.seconds);
                    break;
                }
            }

            const auto storedPosition = rig.value ("position");
            // A comparison with NaN is false, so these two bounds also refuse a stored NaN.
            EXPECT_GE (storedPosition, 0.0f);
            EXPECT_LE (storedPosition, 1000.0f);

            for (int i = 0; i < 12; ++i)
            {
                rig.block();
                const auto readPosition = rig.playerPosition();
                ASSERT_GE (readPosition, 0) << i;
                // The end itself, one past the last sample, is a permitted position. The player is
                // asked for again in each round because a play request may have installed another
                // one.
                ASSERT_LE (readPosition, rig.player().getNumSamples()) << i;

                for (int ch = 0; ch < 2; ++ch)
                    for (int s = 0; s < blockSize; ++s)
                    {
                        const auto x = rig.buffer.getSample (ch, s);
                        ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f) << i << " " << ch << " " << s << " " << x;
                    }
            }
        }
    }
}

TEST (BlockProcessing, NonFiniteSamplesFromTheEngineNeverReachTheHost)
{
    // The decoder turns such values into 0; a player built around it passes them to the engine.
    auto samples = sineSample (1.0);

    // Every 997th sample is spoiled, NaN and infinity in turn, so 40 blocks, 20480 samples, pass
    // about 20 of them in different places within a block.
    for (int i = 0; i < samples.getNumSamples(); i += 997)
        for (int ch = 0; ch < 2; ++ch)
            samples.setSample (ch, i, (i / 997) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                         : std::numeric_limits<float>::infinity());

    // With pitch shifting off the factors are neutral and the samples go out directly; with it on,
    // the shift of 3 sends them through the engine. Both ways have to hold the values back.
    for (const auto pitchShift : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (pitchShift);
        Rig rig;
        // Hands over a copy, because the same spoiled samples are needed again in the second
        // round.
        rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (juce::AudioBuffer<float> (samples), rate));
        rig.set ("should_pitch_shift", pitchShift);
        rig.set ("shift", 3.0f);
        rig.processor.startPlayback (true);

        for (int i = 0; i < 40; ++i)
        {
            rig.block();

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < blockSize; ++s)
                    ASSERT_TRUE (std::isfinite (rig.buffer.getSample (ch, s))) << i << " " << ch << " " << s;
        }
    }
}

TEST (BlockProcessing, EachSampleSwitchResetsTheEngineOnce)
{
    for (const auto withHost : { false, true })
    {
        SCOPED_TRACE (withHost ? "host playing, synced" : "no host");
        Rig rig;
        rig.setSample (120.0f, 0);
        auto& ts = rig.processor.getTimeStretcher();
        juce::int64 pos = 0;

        // Runs one block and returns how many resets it caused, so each expectation below concerns
        // a single block.
        const auto runBlock = [&]
        {
            const auto before = ts.getResetCount();

            if (withHost)
                rig.hostBlock (true, 120.0, pos);
            else
                rig.block();

            pos += blockSize;
            return ts.getResetCount() - before;
        };

        if (withHost)
            rig.useHost();

        rig.processor.startPlayback (true);
        // The result is dropped: the first block after the start may reset the engine, and the
        // count of interest begins after it.
        runBlock();

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (runBlock(), 0) << "steady";

        rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (sineSample (1.0), rate));
        rig.processor.startPlayback (true);
        // With the host playing, the new player also has to be brought to the host's place. The
        // switch and that seek together may cause just one reset.
        EXPECT_EQ (runBlock(), 1) << "one switch";
        EXPECT_EQ (runBlock(), 0);

        // Two switches before the next block: the second player may be given the address
        // of the player the block saw last, and must still count as new.
        rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (sineSample (1.0), rate));
        rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (sineSample (1.0), rate));
        rig.processor.startPlayback (true);
        EXPECT_EQ (runBlock(), 1) << "two switches";
        EXPECT_EQ (runBlock(), 0);
    }
}

// A volume of 2 applied as it stands would raise the 0.5 sine to a peak of 1. The volume is set
// while a sample plays, and in the second case another sample is installed afterwards, so the
// limit has to hold for both.
TEST (BlockProcessing, AVolumeAboveOneNeverRaisesASampleAboveItsOwnLevel)
{
    const juce::String address ("http://127.0.0.1:1/next.wav");

    for (const auto volume : { 2.0f, 100.0f })
    {
        for (const auto nextSample : { false, true })
        {
            SCOPED_TRACE (juce::String (volume) + (nextSample ? ", next sample" : ", playing sample"));
            Rig rig;
            rig.set ("should_timestretch", 0.0f);
            rig.processor.startPlayback (true);
            rig.block();

            // As "Plugin::setVol" sets it: the hidden value keeps what the page sent.
            rig.set ("volume", volume);

            if (nextSample)
            {
                rig.processor.cacheDecodedSample (address, sineSample (2.0), rate);
                rig.processor.setNewURLAndPlay (juce::URL (address), "next", 120.0, std::nullopt, 0, 0.0);
            }

            auto peak = 0.0f;
            for (int i = 0; i < 40; ++i)
                peak = std::max (peak, rig.block());

            // Without this lower bound a silent processor would pass the test.
            EXPECT_GT (peak, 0.4f);
            EXPECT_LT (peak, 0.55f); // the sine's own 0.5, give or take the engine's ripple
            EXPECT_LE (rig.player().getVolume(), 1.0f);
        }
    }
}

TEST (BlockProcessing, EveryInstalledSampleKeepsTheLoopStateItsInstallSet)
{
    // A fresh processor: the first block with a player also replays every stored value.
    PluvexAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    AudioThreadStandIn audioThread;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    const auto play = [&] (const juce::String& address)
    {
        // Cached first, so the request on the next line finds the sample under its address.
        processor.cacheDecodedSample (address, sineSample (0.25), rate);
        processor.setNewURLAndPlay (juce::URL (address), address, 120.0, std::nullopt, 0, 0.0);
    };

    // The peak of the blocks after the quarter-second sample has ended once.
    const auto peakAfterTheEnd = [&]
    {
        auto peak = 0.0f;

        for (int i = 0; i < 60; ++i)
        {
            audioThread.run ([&] { processor.processBlock (buffer, midi); });

            // The sample has 12000 samples and ends in block 24. Blocks from 40 on start at sample
            // 20480, so they sound only if the sample has looped.
            if (i >= 40)
                peak = std::max (peak, buffer.getMagnitude (0, blockSize));
        }

        return peak;
    };

    play ("http://127.0.0.1:1/first.wav"); // host sync is on: it loops
    EXPECT_GT (peakAfterTheEnd(), 0.3f) << "the first sample stopped at its end";
    EXPECT_TRUE (processor.isLooping());

    // The page switches looping off later: that holds for the playing sample.
    processor.getParameterManager().setValueNormalised ("is_looping", 0.0f);
    // The current pass may still play to its end, but that lies within the first 40 blocks, which
    // are not measured. After that the output must be exactly 0.
    EXPECT_EQ (peakAfterTheEnd(), 0.0f);
    EXPECT_FALSE (processor.isLooping());

    // Looping was switched off for the sample before. A new install sets it again, and the old
    // value must not be replayed over it in the next block.
    play ("http://127.0.0.1:1/second.wav");
    EXPECT_GT (peakAfterTheEnd(), 0.3f);
    EXPECT_TRUE (processor.isLooping());
}

TEST (BlockProcessing, ASyncedSampleStaysOnTheHostsBeatsThroughATempoChange)
{
    // A 120 BPM click sample; the host plays at 120 BPM, then at 100 BPM from 5 s on.
    Rig rig;
    // 12 s are enough: the host plays 10 beats before the change and about 8.3 after it, which
    // take about 9.2 s of a 120 BPM sample.
    rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (clickSample (12.0, 120.0), rate));
    rig.setSample (120.0f, 0);
    TimelineHost host;
    rig.processor.setPlayHead (&host);

    std::vector<float> heard;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto changeAt = (juce::int64) (5.0 * rate);

    while (host.samples < (juce::int64) (10.0 * rate))
    {
        // The tempo can change only at a block's start. 5 s fall inside a block, so the change
        // comes at sample 240128, 2.7 ms late, which moves the later beats about 0.5 ms early. The
        // tolerance of 5 ms covers that.
        host.bpm = host.samples < changeAt ? 120.0 : 100.0;
        rig.audioThread.run ([&] { rig.processor.processBlock (buffer, rig.midi); });
        heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        host.advance (blockSize);
    }

    // After the change the host's beats fall at 5 s + k × 0.6 s; each click must land on one.
    int checked = 0;

    for (const auto t : onsets (heard, 0.2f))
    {
        // Leaves out the clicks before the change and the one on the beat at about 5 s itself.
        if (t < 5.2)
            continue;

        const auto sinceChange = t - 5.0;
        // The distance to the nearest beat, negative if early: a click at 5.601 s is 0.601 s after
        // the change, round(1.0017) is 1, and 0.601 - 0.6 leaves 1 ms.
        const auto offBeat = sinceChange - 0.6 * std::round (sinceChange / 0.6);
        EXPECT_NEAR (offBeat, 0.0, 0.005) << "click at " << t << " s";
        ++checked;
    }

    // Beats from 5.6 s to 9.8 s make 8 clicks. Asking for 7 keeps the test from passing because no
    // clicks were found.
    EXPECT_GE (checked, 7);
}

TEST (BlockProcessing, TheFollowedPositionTakesTheHostsBeatsWhenItGivesThem)
{
    // At 6 s on a host that played 5 s at 120 BPM and 1 s at 100 BPM: 11 2/3 beats.
    struct Case { const char* name; bool givesBeats; float sampleTempo; double target; };

    // The targets lie far enough apart to tell which way was taken. 11 2/3 beats of 0.5 s give
    // 5.833 s; without beats, 6 s divided by the stretch 120 / 100 = 1.2 gives 5 s; without a
    // sample tempo the stretch is 1 and the target is 6 s.
    const Case cases[] = {
        { "beats of a 120 BPM sample", true, 120.0f, (10.0 + 5.0 / 3.0) * 0.5 },
        { "no beat position: host seconds / stretch", false, 120.0f, 6.0 / 1.2 },
        { "no sample tempo: host seconds / stretch", true, -1.0f, 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (20.0);
        rig.setSample (c.sampleTempo, 0);
        TimelineHost host;
        host.givesBeats = c.givesBeats;
        host.bpm = 100.0;
        host.samples = (juce::int64) (6.0 * rate);
        host.beats = 10.0 + 5.0 / 3.0;
        rig.processor.setPlayHead (&host);
        rig.block();

        EXPECT_NEAR (rig.processor.getFollowedTargetSecondsWhileLocked(), c.target, 1.0e-4);
        const auto targetSample = (juce::int64) std::llround (c.target * rate);
        EXPECT_GE (rig.playerPosition(), targetSample);
        EXPECT_LT (rig.playerPosition(), targetSample + 20 * blockSize);
    }
}

TEST (BlockProcessing, ARestartFromAnotherPositionPlaysNothingOfTheOldOne)
{
    // One second of silence, then a tone: any tone right after a restart near the start
    // is the engine's output from before the pause.
    auto samples = sineSample (3.0);
    samples.clear (0, (int) rate);
    const juce::String address ("http://127.0.0.1:1/late-tone.wav");

    enum class Route { replayFromTheFollowedStart, replayWithASeek, seekWhilePausedThenReplay };

    for (const auto route : { Route::replayFromTheFollowedStart, Route::replayWithASeek, Route::seekWhilePausedThenReplay })
    {
        SCOPED_TRACE ((int) route);
        Rig rig;
        rig.set ("shift", 2.0f); // through the engine
        rig.set ("should_timestretch", route == Route::replayFromTheFollowedStart ? 1.0f : 0.0f);
        rig.processor.cacheDecodedSample (address, juce::AudioBuffer<float> (samples), rate);
        const auto play = [&] (double seek)
        {
            rig.processor.setNewURLAndPlay (juce::URL (address), "late-tone", 120.0, std::nullopt, 0, seek);
        };

        play (0.0);

        // 1.3 s are well inside the tone, so the engine holds tone when playback is stopped.
        while (rig.playerPosition() < (juce::int64) (1.3 * rate))
            rig.block();

        ASSERT_GT (rig.block(), 0.2f) << "the tone plays before the pause";

        rig.processor.stopPlayback(); // "Plugin::pauseMP3"

        switch (route)
        {
            case Route::replayFromTheFollowedStart: play (0.0); break;
            case Route::replayWithASeek: play (0.25); break;
            case Route::seekWhilePausedThenReplay:
                rig.processor.setPositionSeconds (0.25);
                // Runs a block while playback is stopped, so the seek passes through the processor
                // before the replay.
                rig.block();
                play (0.0); // resumes where the seek left it
                break;
        }

        // Six blocks, 64 ms. Starting from 0 or 0.25 s, that ends long before the tone at 1 s, so
        // anything heard here is old output.
        for (int i = 0; i * blockSize < (int) (0.06 * rate); ++i)
            EXPECT_LT (rig.block(), 0.01f) << "block " << i << " after the restart";

        // Shows that playback did restart in the silent part, which the silence measured above
        // relies on.
        EXPECT_LT (rig.playerPosition(), (juce::int64) rate);
    }
}

// Direct playback is recognised by its values: they equal the sample's own bit for bit, while the
// engine's output does not. A shift counts as neutral while pitch shifting is off.
TEST (BlockProcessing, NeutralFactorsPlayThePlayersOwnSamplesAndOthersTheEngine)
{
    struct Case { const char* name; float sampleTempo; bool host; float shift; float factor; bool pitchShift; bool direct; };

    const Case cases[] = {
        { "no host, factor 1, no shift", -1.0f, false, 0.0f, 1.0f, true, true },
        { "host at the sample's tempo", 120.0f, true, 0.0f, 1.0f, true, true },
        { "a shift with pitch shifting off", -1.0f, false, 5.0f, 1.0f, false, true },
        { "a shift", -1.0f, false, 1.0f, 1.0f, true, false },
        { "a factor", -1.0f, false, 0.0f, 0.8f, true, false },
        { "host at another tempo", 90.0f, true, 0.0f, 1.0f, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        const auto sample = sineSample (10.0);
        rig.setSample (c.sampleTempo, 0);
        rig.set ("shift", c.shift);
        rig.set ("timestretch_factor", c.factor);
        rig.set ("should_pitch_shift", c.pitchShift ? 1.0f : 0.0f);
        rig.processor.startPlayback (true);

        if (c.host)
            rig.useHost();

        juce::int64 pos = 0;
        bool exact = true;

        for (int i = 0; i < 20; ++i, pos += blockSize)
        {
            // Taken before the block, since the block moves the player on. With the host the first
            // block also has to find its place, so the host's position is used instead.
            const auto readFrom = c.host ? pos : rig.playerPosition();
            // Also called in the rows without a host. The play head is not attached there, so the
            // position it is given has no effect.
            rig.hostBlock (true, 120.0, pos);

            for (int s = 0; s < blockSize; ++s)
                exact = exact && rig.buffer.getSample (0, s) == sample.getSample (0, (int) readFrom + s);
        }

        EXPECT_EQ (rig.processor.getPlaybackRenderer().isDirect(), c.direct);
        EXPECT_EQ (exact, c.direct) << "the sample's own values reach the block";
    }
}

TEST (BlockProcessing, SwitchingBetweenEngineAndDirectPlaybackDoesNotClick)
{
    Rig rig;
    rig.processor.startPlayback (true);
    std::vector<float> heard;

    const auto run = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            rig.block();
            heard.insert (heard.end(), rig.buffer.getReadPointer (0), rig.buffer.getReadPointer (0) + blockSize);
        }
    };

    run (20);
    EXPECT_TRUE (rig.processor.getPlaybackRenderer().isDirect());
    // One semitone is enough to need the engine. At 0 again, further down, the processor goes back
    // to direct playback, so heard holds a switch in each direction.
    rig.set ("shift", 1.0f);
    run (40);
    EXPECT_FALSE (rig.processor.getPlaybackRenderer().isDirect());
    rig.set ("shift", 0.0f);
    run (40);
    EXPECT_TRUE (rig.processor.getPlaybackRenderer().isDirect());

    // A 440 Hz sine at 0.5 moves at most 0.03 from one sample to the next (a semitone up,
    // a little more); a cut between the two ways would jump by up to 1.
    auto largest = 0.0f;
    size_t at = 0;

    for (size_t i = 1; i < heard.size(); ++i)
        if (const auto jump = std::abs (heard[i] - heard[i - 1]); jump > largest)
            largest = jump, at = i;

    // The sine's steepest step is 0.5 * 2 pi * 440 / 48000, about 0.029, and about 0.031 a
    // semitone higher. The limit of 0.06 is about twice that.
    EXPECT_LT (largest, 0.06f) << "at sample " << at;
    // Blocks 25 to 55 lie inside the engine's stretch of blocks 20 to 60. The sine must be heard
    // there, as silence would also be free of jumps.
    EXPECT_GT (*std::max_element (heard.begin() + 25 * blockSize, heard.begin() + 55 * blockSize), 0.4f);
}

TEST (BlockProcessing, LeavingTheEngineGoesOnFromWhatWasHeard)
{
    // Noise, so that a block of it is found at one place only.
    juce::AudioBuffer<float> noise (2, (int) (10.0 * rate));
    // A fixed seed gives the same noise in every run.
    juce::Random random (7);

    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, random.nextFloat() - 0.5f), noise.setSample (1, i, noise.getSample (0, i));

    Rig rig;
    rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (juce::AudioBuffer<float> (noise), rate));
    rig.processor.startPlayback (true);
    juce::int64 played = 0;

    const auto run = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i, played += blockSize)
            rig.block();
    };

    run (20);
    rig.set ("shift", 1.0f);
    run (40);
    ASSERT_FALSE (rig.processor.getPlaybackRenderer().isDirect());
    rig.set ("shift", 0.0f);
    // Two blocks must be enough for the crossfade back to end, which the next line asserts; a
    // block still mixed with the engine's output would not be found in the noise.
    run (2);
    ASSERT_FALSE (rig.processor.getPlaybackRenderer().isCrossfading());

    // At stretch 1 the frame heard at any time is the time played so far.
    const auto* block = rig.buffer.getReadPointer (0);
    const auto* samples = noise.getReadPointer (0);
    // The start of the last block: 62 blocks have been played, so 61 * 512 = 31232.
    const auto blockStart = played - blockSize;
    int found = -1;

    // Compares bit for bit, so only a block played directly can match. The search starts at 0 and
    // does not assume where the match should be.
    for (int p = 0; p + blockSize <= noise.getNumSamples() && found < 0; ++p)
        if (std::equal (block, block + blockSize, samples + p))
            found = p;

    ASSERT_GE (found, 0) << "the block is not the sample's own";
    // The tolerance is 144 samples, 3 ms. A larger distance would mean that leaving the engine
    // skipped or repeated part of the sample.
    EXPECT_NEAR ((double) found, (double) blockStart, 0.003 * rate) << "ahead by " << (found - blockStart);
}

// The time-stretch library sizes some buffers on demand (its resampler's among them),
// and factors it has not seen could make it do so inside a block. Every block is
// counted here: the first after preparation, the first of a new sample at new factors,
// and blocks at random keys, transpositions, stretch factors and host tempi within the
// parameters' ranges, none of them waiting for the kit to get ready.
TEST (BlockProcessing, NoBlockAllocatesAfterPrepareForANewSampleOrAtNewFactors)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    Rig rig (3.0);
    rig.setSample (90.0f, 3);
    rig.set ("shift", 5.0f);
    rig.set ("timestretch_factor", 0.8f);
    rig.set ("is_looping", 1.0f);
    rig.useHost();
    // Sized before counting starts; the counted blocks all have this length.
    rig.buffer.setSize (2, blockSize);

    juce::int64 pos = 0;
    double hostTempo = 120.0;
    const auto countedBlocks = [&] (int count)
    {
        int allocations = 0;

        rig.audioThread.run ([&] {
            for (int i = 0; i < count; ++i, pos += blockSize)
            {
                rig.host.set (true, hostTempo, pos);
                // Opened after the host's position is set and once per block, so it counts what
                // processBlock does and nothing of the test's own work.
                const AllocationCounter::Scope scope;
                rig.processor.processBlock (rig.buffer, rig.midi);
                allocations += scope.count();
            }
        });

        return allocations;
    };

    EXPECT_EQ (countedBlocks (1), 0) << "the first block after preparation";
    EXPECT_EQ (countedBlocks (20), 0) << "the blocks after it";
    EXPECT_GT (rig.buffer.getMagnitude (0, blockSize), 0.0f);

    const auto old = rig.processor.swapInPlayer (std::make_unique<SamplePlayer> (sineSample (2.0, 330.0), rate));
    rig.setSample (104.0f, 8);
    rig.set ("shift", -9.0f);
    rig.set ("timestretch_factor", 1.7f);
    // Unlike the test with the steady phases, nothing waits for the kit here, so the block meets
    // the new player and factors it has not seen at the same time.
    EXPECT_EQ (countedBlocks (1), 0) << "the first block of a new sample";
    EXPECT_EQ (countedBlocks (20), 0) << "the blocks after it";

    juce::Random random (20261226);
    int allocatingChanges = 0;
    constexpr int changes = 200;

    for (int i = 0; i < changes; ++i)
    {
        // nextInt (25) gives 0 to 24, so the shift runs from -12 to 12. The factor below runs from
        // 0.5 to just under 2, and the host's tempo from 20 to just under 400 BPM.
        rig.set ("shift", (float) (random.nextInt (25) - 12));
        rig.set ("key", (float) random.nextInt (12));
        rig.set ("should_lock_key", random.nextBool() ? 1.0f : 0.0f);
        rig.set ("timestretch_factor", 0.5f + 1.5f * random.nextFloat());
        // The play head derives its beats from the tempo, so a new tempo also moves the beat
        // position. At 0.5 s, 20 BPM means 1/6 of a beat and 400 BPM more than 3, so most changes
        // bring a jump along with the new factors.
        hostTempo = 20.0 + 380.0 * random.nextDouble();
        // Counts the changes in which something was allocated, not the allocations. Three blocks
        // follow each change, so later blocks that take up the new factors are counted too.
        allocatingChanges += countedBlocks (3) > 0 ? 1 : 0;
    }

    EXPECT_EQ (allocatingChanges, 0) << "of " << changes << " random changes";
}
