#pragma once

#include "platform/TimeStretchKit.h"
#include "processor/SampleFifo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>

/** Changes the tempo and the pitch of a sample stream independently, block in and
    block out, around the time-stretch kit, which works in portions of its own size.
    An input FIFO gathers blocks until the kit's next portion is complete; an output
    FIFO holds what the kit returned until blocks take it. The work on one portion is
    spread over several blocks so that no block carries a whole portion.

    The engine handles the first two channels of what it is given. Without a kit
    instance (before prepare, or when the kit refuses the set-up) audio passes
    through unchanged.

    Threading: one instance plays on the audio thread; each file render has its own. The
    audio thread uses only the non-blocking entries (pushInput, pullOutput,
    resetRealTime, applyFactorsRealTime and the queries); reset and renderOffline
    wait for the lock;
    prepare takes no lock and runs while the audio is stopped.
*/
class TimeStretcher
{
public:
    using KitFactory = std::function<std::unique_ptr<TimeStretchKit> (int numChannels, double sampleRate)>;

    enum class State
    {
        firstCallDue = 0,
        callsPending = 1,
        waitingForInput = 2
    };

    /** The factory makes the kit instance in prepare (the real kit unless given). */
    explicit TimeStretcher (KitFactory kitFactory = {});

    /** The kit of an engine that renders files: the finer engine in its offline mode,
        where quality matters more than the cost of a portion. */
    static KitFactory renderingKit();
    ~TimeStretcher();

    /** Creates a new kit instance and sizes the FIFOs and scratch buffers for the
        largest portion; then reset. Not on the audio thread; audio stopped. */
    void prepare (double sampleRate, int numChannels, int blockSize);

    //==============================================================================
    /** Output duration / input duration (greater than 1 plays slower); a value not
        greater than 0 is stored as 0 and reaches the kit at its smallest factor. */
    void setStretchFactor (float factor) noexcept;
    float getStretchFactor() const noexcept { return stretchFactor.load(); }

    /** Frequency ratio (2 is one octave up); stored like the stretch factor. */
    void setPitchFactor (float factor) noexcept;
    float getPitchFactor() const noexcept { return pitchFactor.load(); }

    /** The pitch given to the kit: within its limits, and raised so that stretch ×
        pitch is not below the kit's smallest combined factor. */
    static float effectivePitch (float stretch, float pitch) noexcept;

    //==============================================================================
    /** Adds a block (possibly without channels or samples) and advances the state
        machine by at most one step. A block that meets a busy lock is lost: returns
        whether the lock was taken. Audio thread. */
    bool pushInput (const juce::AudioBuffer<float>& block) noexcept;

    /** Fills the block's first channels from the output FIFO (zeros where the FIFO
        runs short) and runs this block's share of processing calls; a busy lock
        leaves the block unchanged. Returns whether the lock was taken. Audio thread. */
    bool pullOutput (juce::AudioBuffer<float>& block) noexcept;

    /** Output frames buffered for blocks to take. Audio thread. */
    int getOutputAvailable() const noexcept;

    /** Input frames waiting for the next portion. Audio thread. */
    int getInputAvailable() const noexcept;

    /** Input frames the kit needs for its next step (first or later portion). Audio thread. */
    int getFramesNeededNow() const noexcept;

    /** Runs this block's share of the pending processing calls; true when none remain.
        Lock held. */
    bool runPendingProcessCalls() noexcept;

    /** Hands the current factors to the kit now, without input, so that it can get
        ready to reset at them (see isKitReadyForReset); a busy lock skips it. Audio thread. */
    void applyFactorsRealTime() noexcept;

    //==============================================================================
    /** Forgets all input and output; waits for the lock. Not on the audio thread. */
    void reset();

    /** reset for the audio thread: done at once when the lock is free, otherwise by
        the next pushInput or pullOutput that takes it. */
    void resetRealTime() noexcept;

    /** Stretches the whole input (its first two channels) with the current factors.
        The output afterwards holds exactly ceil(input length × stretch) samples, with
        zeros wherever the kit gave nothing; it is sized here, so the caller bounds
        that length first. shouldStop, when set, is asked between portions: when it
        answers true the render ends, the output is left empty and false returned.
        Waits for the lock. Not on the audio thread. */
    bool renderOffline (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                        const TimeStretchKit::StopQuery& shouldStop = {});

    //==============================================================================
    State getState() const noexcept { return state; }
    int getPendingCalls() const noexcept { return pendingCalls; }
    int getCallsRunInLastBlock() const noexcept { return callsRunInBlock; }
    int getResetCount() const noexcept { return resetCount; }
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return numChannels; }
    bool hasKit() const noexcept { return kit != nullptr; }

    /** Whether the kit could reset now without work on the calling thread. */
    bool isKitReadyForReset() const noexcept { return kit != nullptr && kit->isReserveReady(); }

    /** Waits at most timeoutMs until the kit could reset without work on the calling
        thread; returns whether it can. Not on the audio thread, which must not run
        meanwhile. */
    bool waitUntilKitReadyForReset (int timeoutMs) { return kit != nullptr && kit->waitForReserve (timeoutMs); }
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    void resetWhileLocked() noexcept;
    void applyRequestedReset() noexcept;
    void pushChannels (SampleFifo& fifo, const juce::AudioBuffer<float>& block) noexcept;
    void popIntoInputScratch (int numFrames) noexcept;
    void pushOutputScratch (int numFrames) noexcept;
    int outputRoom() const noexcept;
    float prepareFactors() noexcept;
    void runAllPendingCalls() noexcept;
    void updateFramesNeeded() noexcept;
    bool renderWholeWhileLocked (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& result,
                                 const TimeStretchKit::StopQuery& shouldStop);

    const float* const* inputPointers() noexcept;
    float* const* outputPointers() noexcept;

    KitFactory factory;
    std::unique_ptr<TimeStretchKit> kit;
    SampleFifo inputFifo, outputFifo;
    juce::AudioBuffer<float> inputScratch, outputScratch;
    State state = State::firstCallDue;
    juce::CriticalSection lock;
    int blockSize = 512;
    double sampleRate = 44100.0;
    std::atomic<float> stretchFactor { 1.0f };
    std::atomic<float> pitchFactor { 1.0f };
    int pendingCalls = 0;
    int callsOfPortion = 16;
    int callsRunInBlock = 16;

    int numChannels = 0;
    int maxFrames = TimeStretchKit::maximumFrames;
    int framesNeeded = 1;
    std::atomic<bool> resetRequested { false };
    int resetCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretcher)
};
