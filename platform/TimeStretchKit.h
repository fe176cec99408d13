#pragma once

#include <functional>
#include <memory>

/** Our interface to the time-stretch and pitch-shift kit: a portion-wise engine that
    changes tempo and pitch independently. The adapter (TimeStretcher) feeds it
    portions of the sizes it asks for and spreads each portion's work over several
    single processing calls.

    The kit aligns its own output: the first processing call primes it, and the
    start-up delay is cut from the output before anything is returned, so the first
    output frame belongs to the first input frame and getLatencyFrames() is 0.

    Factors that are not finite count as 1; all factors are kept within the limits
    below before they reach the engine.

    An offline instance (createOffline) renders whole inputs instead (renderWhole):
    the engine's offline mode sees all of the input before it stretches it, which
    gives the exact length and, for the finer engine, about the speed of the
    library's own file tool, where feeding it portion by portion in its real-time
    mode takes up to twice as long. Its portion calls produce nothing.

    Threading: not thread-safe; the owner serialises every call. No call of a
    real-time instance allocates after create() at pitches within the live range below
    (the processing calls run on the audio thread). Each real-time instance runs a worker thread of its own, which
    prepares a reserve engine so that reset() can swap it in instead of resetting on
    the calling thread. The worker sleeps until the owner hands it work, which the
    owner does without blocking or taking a lock, so an idle instance costs nothing.
    An offline instance has no worker of ours (the library may run threads of its
    own during a render) and is never used on the audio thread.
*/
class TimeStretchKit
{
public:
    /** The engine behind the kit: the lighter one, the finer-sounding one, or the
        finer one with a short window, at about the lighter one's cost. */
    enum class Engine
    {
        faster,
        finer,
        finerShortWindow
    };

    /** The engine chosen for playback (by measurement: see bench/): the finer one with
        a short window, because the faster one loses up to 12 dB of a tone that starts
        after a silence, depending on where it starts. */
    static constexpr Engine defaultEngine = Engine::finerShortWindow;

    /** The library options behind an engine, so that a comparison with the bare
        library runs it exactly as the kit does. */
    static int libraryOptions (Engine engine) noexcept;

    /** The largest portion, in frames, the kit takes or returns in one call. */
    static constexpr int maximumFrames = 4096;

    static constexpr float minimumStretch = 0.01f;
    static constexpr float maximumStretch = 100.0f;
    static constexpr float minimumPitch = 0.0625f;
    static constexpr float maximumPitch = 16.0f;

    /** The largest pitch factor (and its inverse the smallest) live playback reaches:
        a transposition of an octave and the key lock's move of up to half an octave.
        A real-time instance is prepared for every pitch between them; beyond them the
        library may allocate in the first processing call at a new pitch. */
    static constexpr float maximumLivePitch = 2.8284271f;

    /** The smallest product of stretch and pitch the kit works with. */
    static constexpr float minimumCombinedFactor = 0.0625f;

    /** A new kit instance, or nullptr when the kit refuses the set-up (channels
        outside 1..2, a rate outside 8000..384000 Hz). Not on the audio thread. */
    static std::unique_ptr<TimeStretchKit> create (int numChannels, double sampleRate,
                                                   Engine engine = defaultEngine);

    /** A new offline instance (see renderWhole), refused like create(). Not on the
        audio thread. */
    static std::unique_ptr<TimeStretchKit> createOffline (int numChannels, double sampleRate,
                                                          Engine engine = Engine::finer);

    /** The library options of an offline instance of the engine. */
    static int offlineLibraryOptions (Engine engine) noexcept;

    /** A stretch factor the engine accepts: not finite as 1, then within the limits. */
    static float limitStretch (float stretch) noexcept;

    /** A pitch factor the engine accepts: not finite as 1, then within the limits. */
    static float limitPitch (float pitch) noexcept;

    virtual ~TimeStretchKit() = default;

    virtual int getNumChannels() const noexcept = 0;
    virtual int getMaximumFrames() const noexcept = 0;

    /** Input frames for the first processing call, 1..maximumFrames. */
    virtual int getFramesNeededFirst() noexcept = 0;

    /** Input frames for each later portion, 1..maximumFrames. */
    virtual int getFramesNeeded() noexcept = 0;

    /** Stretch = output duration / input duration. The pitch is limited in place. */
    virtual void setFactors (float stretch, float& pitch, bool fixedInputPortion) noexcept = 0;
    virtual void setPitch (float pitch) noexcept = 0;

    /** Primes the engine and processes the first portion at once; returns the number
        of output frames written (at most maxOutputFrames). */
    virtual int processFirst (const float* const* input, int numFrames,
                              float* const* output, int maxOutputFrames, bool realTime) noexcept = 0;

    /** Keeps a portion (at most maximumFrames) for the processing calls. */
    virtual void feedPortion (const float* const* input, int numFrames) noexcept = 0;

    /** How many single processing calls the fed portion needs. */
    virtual int getNumProcessingCalls() const noexcept = 0;

    /** One slice of the work on the fed portion. */
    virtual void runProcessingCall() noexcept = 0;

    /** Writes at most maxFrames output frames; returns their number. */
    virtual int fetchOutput (float* const* output, int maxFrames) noexcept = 0;

    /** Leading output frames that are start-up delay. */
    virtual int getLatencyFrames() const noexcept = 0;

    /** After the last input: writes at most maxFrames remaining frames, 0 when empty. */
    virtual int flush (float* const* output, int maxFrames) noexcept = 0;

    /** Forgets all input and output. */
    virtual void reset() noexcept = 0;

    /** Whether a reset now, at the current factors, swaps in the primed reserve. */
    virtual bool isReserveReady() const noexcept { return false; }

    /** Waits until the reserve is primed at the current factors, at most timeoutMs;
        returns isReserveReady(). Not on the audio thread; the owner makes no other
        call meanwhile. */
    virtual bool waitForReserve (int /*timeoutMs*/) { return isReserveReady(); }

    //==============================================================================
    /** True for an offline instance, which renders with renderWhole only. */
    virtual bool rendersWholeInputs() const noexcept { return false; }

    using StopQuery = std::function<bool()>;

    /** Offline instances: stretches all numFrames input frames at the factors set and
        writes the first numOutputFrames output frames, aligned with the input (zeros
        where the engine gives fewer). shouldStop, when set, is asked between pieces of
        work; false when it answered true, or for an instance that is not offline.
        Allocates; never on the audio thread. */
    virtual bool renderWhole (const float* const* /*input*/, int /*numFrames*/, float* const* /*output*/,
                              int /*numOutputFrames*/, const StopQuery& /*shouldStop*/)
    {
        return false;
    }
};
