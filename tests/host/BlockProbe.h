#pragma once

#include "tests/support/AudioThreadStandIn.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <string>
#include <vector>

/** Runs a host's blocks on the stand-in audio thread and watches each one as a plug-in
    validator does: allocations on the audio thread during the call (the test binary's
    malloc counts them, also those the module makes, whose malloc is the binary's), waits
    (voluntary context switches of the audio thread during the call: a lock that has to
    be waited for or a sleep gives up the processor, a failed try-lock or a spin does
    not; a block that had to page in code or data from disk is left out, since that wait
    is the system's), and samples that are NaN or infinite in what the call left in the
    buffer.

    Nothing is allocated on the audio thread between blocks: the buffer is made here,
    each block refers to a part of it, and the findings go into room reserved before.

    Threading: construct and call run() on the test's (message) thread; the blocks run
    on the stand-in audio thread, one at a time. */
class BlockProbe
{
public:
    using Process = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    /** process runs one block (the host's call and whatever it does between blocks). */
    BlockProbe (AudioThreadStandIn&, int numChannels, Process process);

    struct Findings
    {
        int blocks = 0;
        int allocations = 0, allocatingBlocks = 0;
        long waits = 0;
        int waitingBlocks = 0;
        int nonFiniteBlocks = 0;
        int pagedInBlocks = 0;                     // whose waits were the system's paging
        float peak = 0.0f;                         // of the finite samples
        std::string firstFault;                    // which block, of what size, did what

        /** No allocation, no NaN or infinity, and no wait where waits count. */
        bool clean() const { return allocations == 0 && (waits == 0 || ! waitsCount()) && nonFiniteBlocks == 0; }
        std::string describe() const;
    };

    /** Whether a wait counts against a block. Under the address and thread sanitizers
        the runtime itself may block the audio thread (it symbolizes a suppressed report
        through a pipe to its symbolizer, and takes locks of its own): there the waits are
        measured and described but only the normal build holds them against the module,
        as it alone counts allocations. */
    static bool waitsCount() noexcept;

    /** Runs one block of each size, in order (each at most the prepared size); the
        first `unwatched` blocks are run but not watched. whileWaiting is called on this
        thread meanwhile, again and again (a pass of the message loop, say). */
    Findings run (const std::vector<int>& sizes, int unwatched = 0,
                  const std::function<void()>& whileWaiting = {});

    /** The block sizes a host varying its calls might send: seeded, between 1 and
        maxSize, the first one maxSize (hosts often start with a full block). */
    static std::vector<int> varyingSizes (int count, int maxSize, juce::int64 seed);

private:
    struct Block
    {
        int size = 0, allocations = 0;
        long waits = 0;
        bool nonFinite = false, pagedIn = false;
        float peak = 0.0f;
    };

    void runOnAudioThread (const std::vector<int>& sizes);

    AudioThreadStandIn& audioThread;
    Process process;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer midi;
    std::vector<Block> blocks;
};
