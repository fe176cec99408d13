#include "platform/TimeStretchKit.h"

#include <rubberband/RubberBandStretcher.h>

#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace detail
{
/** Wakes a sleeping worker. Raising it never blocks and takes no lock (a semaphore
    post only calls the kernel when a thread sleeps on it), so the audio thread may
    raise it; the worker sleeps without any timed wake-up until it is raised. */
class WakeSignal
{
public:
    WakeSignal() { sem_init (&semaphore, 0, 0); }
    ~WakeSignal() { sem_destroy (&semaphore); }

    /** Any thread, the audio thread included. */
    void raise() noexcept { sem_post (&semaphore); }

    /** The sleeping thread. */
    void wait() noexcept
    {
        while (sem_wait (&semaphore) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t semaphore;

    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;
};

/** The kit on Rubber Band in real-time mode, single-threaded.

    Both stretchers have their resampler sized for every live pitch when they are made
    (primeResampler). A reset still costs a stretcher's start-up work, so the kit keeps
    the second stretcher in reserve: a worker thread resets it and primes it (start pad
    and enough silence to set up the resampler) at the current factors, and reset()
    swaps it in. When the reserve is not ready, or was primed at other
    factors, reset() resets the active stretcher in place instead.

    The worker sleeps on a wake signal and runs only when the owner hands the
    reserve back to it (new factors, or a reset that used it up), so an instance
    that plays nothing has a thread that never wakes.
*/
class RubberBandKit final : public TimeStretchKit
{
public:
    RubberBandKit (int channels, double sampleRate, Engine engine)
        : numChannels (channels),
          active (makeStretcher (sampleRate, channels, engine)),
          reserve (makeStretcher (sampleRate, channels, engine))
    {
        for (auto* store : { &portion, &zeros, &discard, &reserveDiscard })
            for (int ch = 0; ch < numChannels; ++ch)
                (*store)[(size_t) ch].assign ((size_t) maximumFrames, 0.0f);

        primeResampler (*active);
        primeResampler (*reserve);

        worker = std::thread ([this] { runWorker(); });
    }

    ~RubberBandKit() override
    {
        quit = true;
        wake.raise();
        worker.join();
    }

    int getNumChannels() const noexcept override { return numChannels; }
    int getMaximumFrames() const noexcept override { return maximumFrames; }

    int getFramesNeededFirst() noexcept override { return framesRequired(); }
    int getFramesNeeded() noexcept override { return framesRequired(); }

    void setFactors (float stretch, float& pitch, bool) noexcept override
    {
        stretch = limitStretch (stretch);
        pitch = limitPitch (pitch);

        if (stretch != timeRatio)
        {
            timeRatio = stretch;
            active->setTimeRatio ((double) stretch);
            factorsChanged();
        }

        setPitch (pitch);
    }

    void setPitch (float pitch) noexcept override
    {
        pitch = limitPitch (pitch);

        if (pitch != pitchScale)
        {
            pitchScale = pitch;
            active->setPitchScale ((double) pitch);
            factorsChanged();
        }
    }

    int processFirst (const float* const* input, int numFrames,
                      float* const* output, int maxOutputFrames, bool) noexcept override
    {
        // Silence in front lets the engine settle; its start delay is then cut from the
        // output, so the output starts with the first input frame. A primed stretcher
        // has had its silence already.
        if (! primed)
        {
            feedSilence (*active, (int) active->getPreferredStartPad());
            framesToDrop = (int) active->getStartDelay();
        }

        primed = false;
        process (input, numFrames, false);
        return retrieve (output, maxOutputFrames);
    }

    void feedPortion (const float* const* input, int numFrames) noexcept override
    {
        portionFrames = std::clamp (numFrames, 0, maximumFrames);
        portionDone = 0;

        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (input[ch], input[ch] + portionFrames, portion[(size_t) ch].begin());
    }

    int getNumProcessingCalls() const noexcept override
    {
        return (portionFrames + sliceFrames - 1) / sliceFrames;
    }

    void runProcessingCall() noexcept override
    {
        const auto n = std::min (sliceFrames, portionFrames - portionDone);

        if (n <= 0)
            return;

        process (pointers (portion, portionDone), n, false);
        portionDone += n;
    }

    int fetchOutput (float* const* output, int maxFrames) noexcept override
    {
        return retrieve (output, maxFrames);
    }

    int getLatencyFrames() const noexcept override { return 0; }

    int flush (float* const* output, int maxFrames) noexcept override
    {
        if (! flushed)
        {
            process (pointers (zeros, 0), 0, true);
            flushed = true;
        }

        return retrieve (output, maxFrames);
    }

    void reset() noexcept override
    {
        flushed = false;
        portionFrames = portionDone = 0;

        if (isReserveReady())
        {
            std::swap (active, reserve);
            framesToDrop = reserveDrop;
            primed = true;
            handReserveToWorker();
            return;
        }

        active->reset();
        framesToDrop = 0;
        primed = false;
        factorsChanged();
    }

    bool isReserveReady() const noexcept override
    {
        return reserveState.load (std::memory_order_acquire) == ready
            && reserveRatio == timeRatio && reservePitch == pitchScale;
    }

    bool waitForReserve (int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock (readyMutex);
        readyChanged.wait_for (lock, std::chrono::milliseconds (std::max (0, timeoutMs)),
                               [this] { return isReserveReady(); });
        return isReserveReady();
    }

private:
    using Channels = std::array<std::vector<float>, 2>;
    using Stretcher = RubberBand::RubberBandStretcher;

    /** Portions are processed in slices of this many frames. */
    static constexpr int sliceFrames = 256;

    enum : int
    {
        workerOwned = 0,
        ready = 1
    };

    static std::unique_ptr<Stretcher> makeStretcher (double sampleRate, int channels, Engine engine)
    {
        const auto options = (Stretcher::Options) libraryOptions (engine);
        auto stretcher = std::make_unique<Stretcher> ((size_t) sampleRate, (size_t) channels, options, 1.0, 1.0);
        stretcher->setMaxProcessSize ((size_t) maximumFrames);
        return stretcher;
    }

    /** Rubber Band's resampler sizes two things on demand, in the processing call that
        first meets a new pitch: its table of phases, by the numerator of the fraction
        nearest the ratio (up to 96015 at the quality the engine uses, more than it
        reserves below 48 kHz), and its delay line, by how far the ratio falls below 1.
        It keeps two of each and alternates between them at every change of the ratio,
        and it only ever enlarges them. Running it here through the fractions with the
        largest numerators and then through the pitches at both ends of the range played
        live leaves both tables and both delay lines large enough for every later pitch
        in that range, so that no processing call allocates for a pitch (nor for a reset,
        which keeps them). Since the delay line never shrinks, its length, and with it
        the resampler's delay, is then the same at every pitch. Not on the audio thread. */
    void primeResampler (Stretcher& stretcher)
    {
        // 1/pitch = 96015/6001 and 96015/6002: fractions in lowest terms whose numerator
        // is the largest the resampler picks for a ratio up to 16.
        constexpr double pitches[] = { 6001.0 / 96015.0, 6002.0 / 96015.0, (double) maximumLivePitch,
                                       1.0 / (double) maximumLivePitch };

        for (const auto pitch : pitches)
        {
            stretcher.setPitchScale (pitch);

            // Silence until output appears: the resampler has run at this pitch.
            for (int i = 0; i < 16; ++i)
            {
                feedSilence (stretcher, std::clamp ((int) stretcher.getSamplesRequired(), 1, maximumFrames));

                if (drain (stretcher) > 0)
                    break;
            }
        }

        stretcher.reset();
        stretcher.setPitchScale (1.0);
    }

    /** The reserve was primed at other factors: hand it back to the worker. */
    void factorsChanged() noexcept
    {
        wantedRatio.store (timeRatio, std::memory_order_relaxed);
        wantedPitch.store (pitchScale, std::memory_order_relaxed);

        // While the worker owns the reserve it checks the wanted factors after each
        // priming, so only a ready reserve needs handing back.
        if (reserveState.load (std::memory_order_acquire) == ready)
            handReserveToWorker();
    }

    /** Owner: never blocks, so the audio thread may call it. */
    void handReserveToWorker() noexcept
    {
        reserveState.store (workerOwned, std::memory_order_release);
        wake.raise();
    }

    void runWorker()
    {
        for (;;)
        {
            while (! quit && reserveState.load (std::memory_order_acquire) == workerOwned)
            {
                // Factors that changed while it was primed are primed again at once; the
                // reserve is handed over only at the factors still wanted.
                if (primeReserve())
                {
                    {
                        const std::lock_guard<std::mutex> lock (readyMutex);
                        reserveState.store (ready, std::memory_order_release);
                    }

                    readyChanged.notify_all();
                }
            }

            if (quit)
                return;

            wake.wait();
        }
    }

    /** Worker thread, while it owns the reserve. Returns whether the factors it
        primed the reserve at are still the wanted ones. */
    bool primeReserve()
    {
        const auto ratio = wantedRatio.load (std::memory_order_relaxed);
        const auto pitch = wantedPitch.load (std::memory_order_relaxed);

        reserve->reset();
        reserve->setTimeRatio ((double) ratio);
        reserve->setPitchScale ((double) pitch);
        feedSilence (*reserve, (int) reserve->getPreferredStartPad());
        const auto startDelay = (int) reserve->getStartDelay();

        // Silence until output appears (the resampler has run); everything it gives
        // back is dropped now, the rest of the delay by the first retrieve.
        int extra = 0, dropped = 0;

        for (int i = 0; i < 16 && dropped == 0; ++i)
        {
            const auto n = std::clamp ((int) reserve->getSamplesRequired(), 1, maximumFrames);
            feedSilence (*reserve, n);
            extra += n;
            dropped += drain (*reserve);
        }

        reserveRatio = ratio;
        reservePitch = pitch;
        reserveDrop = std::max (0, startDelay + (int) std::lround ((double) extra * (double) ratio) - dropped);

        return ratio == wantedRatio.load (std::memory_order_relaxed) && pitch == wantedPitch.load (std::memory_order_relaxed);
    }

    int drain (Stretcher& stretcher)
    {
        std::array<float*, 2> sink { reserveDiscard[0].data(), reserveDiscard[1].data() };
        int total = 0;

        for (auto available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const auto n = std::min (available, maximumFrames);
            stretcher.retrieve (sink.data(), (size_t) n);
            total += n;
        }

        return total;
    }

    void feedSilence (Stretcher& stretcher, int frames) noexcept
    {
        std::array<const float*, 2> silence { zeros[0].data(), zeros[1].data() };

        while (frames > 0)
        {
            const auto n = std::min (frames, maximumFrames);
            stretcher.process (silence.data(), (size_t) n, false);
            frames -= n;
        }
    }

    int framesRequired() noexcept
    {
        return std::clamp ((int) active->getSamplesRequired(), 1, maximumFrames);
    }

    const float* const* pointers (const Channels& store, int offset) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
            channelPointers[(size_t) ch] = store[(size_t) ch].data() + offset;

        return channelPointers.data();
    }

    void process (const float* const* input, int numFrames, bool final) noexcept
    {
        active->process (input, (size_t) std::max (0, numFrames), final);
    }

    /** Output frames, after the start delay has been dropped. */
    int retrieve (float* const* output, int maxFrames) noexcept
    {
        while (framesToDrop > 0)
        {
            const auto available = active->available();

            if (available <= 0)
                return 0;

            const auto n = std::min ({ available, framesToDrop, maximumFrames });
            std::array<float*, 2> sink { discard[0].data(), discard[1].data() };
            active->retrieve (sink.data(), (size_t) n);
            framesToDrop -= n;
        }

        const auto n = std::min (active->available(), maxFrames);
        return n > 0 ? (int) active->retrieve (output, (size_t) n) : 0;
    }

    const int numChannels;
    std::unique_ptr<Stretcher> active, reserve;
    Channels portion, zeros, discard, reserveDiscard;
    std::array<const float*, 2> channelPointers {};
    float timeRatio = 1.0f;
    float pitchScale = 1.0f;
    int portionFrames = 0;
    int portionDone = 0;
    int framesToDrop = 0;
    bool flushed = false;
    bool primed = false;

    // Shared with the worker: the reserve belongs to whoever the state names.
    std::atomic<int> reserveState { workerOwned };
    std::atomic<float> wantedRatio { 1.0f }, wantedPitch { 1.0f };
    float reserveRatio = 0.0f, reservePitch = 0.0f;
    int reserveDrop = 0;
    std::atomic<bool> quit { false };
    WakeSignal wake;
    std::mutex readyMutex; // only for waitForReserve: never taken by the owner's audio-thread calls
    std::condition_variable readyChanged;
    std::thread worker;
};

/** The kit on Rubber Band in offline mode, for whole inputs.

    Each render gets a stretcher of its own: in offline mode the engine studies the
    whole input first and then stretches it once. The portion calls of the interface
    do nothing here: an offline instance is only ever asked for renderWhole.
*/
class RubberBandOfflineKit final : public TimeStretchKit
{
public:
    RubberBandOfflineKit (int channels, double rate, Engine engine)
        : numChannels (channels), sampleRate (rate), options (offlineLibraryOptions (engine))
    {
    }

    int getNumChannels() const noexcept override { return numChannels; }
    int getMaximumFrames() const noexcept override { return maximumFrames; }
    int getFramesNeededFirst() noexcept override { return maximumFrames; }
    int getFramesNeeded() noexcept override { return maximumFrames; }

    void setFactors (float stretch, float& pitch, bool) noexcept override
    {
        timeRatio = limitStretch (stretch);
        pitch = limitPitch (pitch);
        setPitch (pitch);
    }

    void setPitch (float pitch) noexcept override { pitchScale = limitPitch (pitch); }

    int processFirst (const float* const*, int, float* const*, int, bool) noexcept override { return 0; }
    void feedPortion (const float* const*, int) noexcept override {}
    int getNumProcessingCalls() const noexcept override { return 0; }
    void runProcessingCall() noexcept override {}
    int fetchOutput (float* const*, int) noexcept override { return 0; }
    int getLatencyFrames() const noexcept override { return 0; }
    int flush (float* const*, int) noexcept override { return 0; }
    void reset() noexcept override {}

    bool rendersWholeInputs() const noexcept override { return true; }

    bool renderWhole (const float* const* input, int numFrames, float* const* output, int numOutputFrames,
                      const StopQuery& shouldStop) override
    {
        numFrames = std::max (0, numFrames);
        numOutputFrames = std::max (0, numOutputFrames);

        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (output[ch], output[ch] + numOutputFrames, 0.0f);

        if (numFrames == 0)
            return true;

        RubberBand::RubberBandStretcher stretcher ((size_t) sampleRate, (size_t) numChannels,
                                                   (RubberBand::RubberBandStretcher::Options) options,
                                                   (double) timeRatio, (double) pitchScale);
        stretcher.setExpectedInputDuration ((size_t) numFrames);
        stretcher.setMaxProcessSize ((size_t) maximumFrames);

        const auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

        for (int done = 0; done < numFrames;)
        {
            if (stopped())
                return false;

            const auto n = std::min (maximumFrames, numFrames - done);
            stretcher.study (offset (input, done), (size_t) n, done + n >= numFrames);
            done += n;
        }

        std::vector<float> discard ((size_t) maximumFrames * (size_t) numChannels);
        int written = 0;

        const auto drain = [&]
        {
            for (auto available = stretcher.available(); available > 0; available = stretcher.available())
            {
                std::array<float*, 2> into {};
                const auto fitting = std::min ({ available, maximumFrames, numOutputFrames - written });
                const auto n = fitting > 0 ? fitting : std::min (available, maximumFrames);

                for (int ch = 0; ch < numChannels; ++ch)
                    into[(size_t) ch] = fitting > 0 ? output[ch] + written : discard.data() + (size_t) ch * (size_t) maximumFrames;

                stretcher.retrieve (into.data(), (size_t) n);
                written += fitting > 0 ? n : 0;
            }
        };

        for (int done = 0; done < numFrames;)
        {
            if (stopped())
                return false;

            const auto n = std::min (maximumFrames, numFrames - done);
            stretcher.process (offset (input, done), (size_t) n, done + n >= numFrames);
            done += n;
            drain();
        }

        drain();
        return true;
    }

private:
    const float* const* offset (const float* const* input, int frames) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
            channelPointers[(size_t) ch] = input[ch] + frames;

        return channelPointers.data();
    }

    const int numChannels;
    const double sampleRate;
    const int options;
    float timeRatio = 1.0f;
    float pitchScale = 1.0f;
    std::array<const float*, 2> channelPointers {};
};
} // namespace detail

//==============================================================================
std::unique_ptr<TimeStretchKit> TimeStretchKit::create (int numChannels, double sampleRate, Engine engine)
{
    // The adapter hands the kit at most two channels.
    if (numChannels < 1 || numChannels > 2 || ! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return nullptr;

    return std::make_unique<detail::RubberBandKit> (numChannels, sampleRate, engine);
}

std::unique_ptr<TimeStretchKit> TimeStretchKit::createOffline (int numChannels, double sampleRate, Engine engine)
{
    if (numChannels < 1 || numChannels > 2 || ! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return nullptr;

    return std::make_unique<detail::RubberBandOfflineKit> (numChannels, sampleRate, engine);
}

int TimeStretchKit::offlineLibraryOptions (Engine engine) noexcept
{
    using Stretcher = RubberBand::RubberBandStretcher;

    // A render runs on a worker of its own, never on the audio thread, so the library
    // may spread the channels over threads of its own: a 30-second stereo render
    // takes about three quarters of the time (bench/RenderBench.cpp).
    return (libraryOptions (engine) & ~(int) (Stretcher::OptionProcessRealTime | Stretcher::OptionThreadingNever))
         | Stretcher::OptionProcessOffline;
}

int TimeStretchKit::libraryOptions (Engine engine) noexcept
{
    using Stretcher = RubberBand::RubberBandStretcher;
    constexpr int common = Stretcher::OptionProcessRealTime | Stretcher::OptionThreadingNever;

    if (engine == Engine::finer)
        return common | Stretcher::OptionEngineFiner;

    // The finer engine holds both the key and the level. A short window keeps it at
    // about the faster engine's cost; high consistency then keeps the key exact when it
    // is turned while a tone plays with drums on it (see bench/EngineBench.cpp).
    if (engine == Engine::finerShortWindow)
        return common | Stretcher::OptionEngineFiner | Stretcher::OptionWindowShort | Stretcher::OptionPitchHighConsistency;

    // The faster engine's default resets every component's phase at what it takes for a
    // transient, and on held tones it takes far too much for one: a sine shifted down an
    // octave came out 24 cents flat, -5 semitones 25 cents sharp. Mixed keeps those resets
    // off the band of musical fundamentals, which holds the key within a cent; but a tone
    // in that band that starts after a silence then keeps the phases the silence left, and
    // comes out up to 12 dB down, by a different amount each time a loop comes round.
    return common | Stretcher::OptionEngineFaster | Stretcher::OptionTransientsMixed;
}

float TimeStretchKit::limitStretch (float stretch) noexcept
{
    return std::isfinite (stretch) ? std::clamp (stretch, minimumStretch, maximumStretch) : 1.0f;
}

float TimeStretchKit::limitPitch (float pitch) noexcept
{
    return std::isfinite (pitch) ? std::clamp (pitch, minimumPitch, maximumPitch) : 1.0f;
}
