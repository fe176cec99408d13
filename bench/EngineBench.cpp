// Block processing against bare Rubber Band: 48 kHz, 512-frame stereo blocks, stretch 0.8,
// +3 semitones; and neutral playback (stretch 1, no shift) against a plain copy. Each
// figure is the CPU share of the real-time budget of one core.
// Target: our block processing at most 1.15 times bare Rubber Band run with the kit's
// options.
//
// Key shift: each Rubber Band option tried for live key shift, with its worst pitch
// error in cents over -12..+12 semitones (a 440 Hz sine at stretch 0.8 and a 220 Hz
// one at stretch 1.25, the key turned while the tone plays, as in the unit test), the
// same with a click every 250 ms on the tone, and its CPU share in the same stereo
// set-up as above beside the kit's choice in the same run. Target: within 5 cents
// everywhere; the cheapest option that holds it is the kit's ("chosen" = 1).
#include "bench/BenchSignal.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/ToneMeasure.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double stretch = 0.8;
constexpr int semitones = 3;
constexpr double blockSeconds = blockSize / rate;

juce::AudioBuffer<float> testSignal()
{
    return bench::twoTonesAndNoise (rate, (int) rate * 10);
}

double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

/** The processor as a host runs it, with no play head (the stretch is the factor). */
class ProcessorRun
{
public:
    explicit ProcessorRun (double stretchFactor = stretch, int shift = semitones)
    {
        processor.prepareToPlay (rate, blockSize);
        auto& params = processor.getParameterManager();
        params.setValue ("timestretch_factor", (float) stretchFactor);
        params.setValue ("shift", (float) shift);
        params.setValue ("should_lock_key", 0.0f);
        params.setValue ("is_looping", 1.0f);
        processor.swapInPlayer (std::make_unique<SamplePlayer> (testSignal(), rate));
        processor.startPlayback (true);
        buffer.setSize (2, blockSize);
    }

    void block() { processor.processBlock (buffer, midi); }

    PluvexAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

using Stretcher = RubberBand::RubberBandStretcher;

/** Rubber Band alone with the given options, fed the same audio in the portions it asks for. */
class BareRun
{
public:
    explicit BareRun (int options)
        : signal (testSignal()),
          stretcher ((size_t) rate, 2, (Stretcher::Options) options, stretch, std::pow (2.0, semitones / 12.0))
    {
        stretcher.setMaxProcessSize (4096);
        out.setSize (2, blockSize);
    }

    void block()
    {
        while (stretcher.available() < blockSize)
        {
            const auto n = (int) std::min<size_t> (stretcher.getSamplesRequired() > 0 ? stretcher.getSamplesRequired() : 512, 4096);

            if (read + n > signal.getNumSamples())
                read = 0;

            const float* in[] = { signal.getReadPointer (0, read), signal.getReadPointer (1, read) };
            stretcher.process (in, (size_t) n, false);
            read += n;
        }

        stretcher.retrieve (out.getArrayOfWritePointers(), blockSize);
    }

    juce::AudioBuffer<float> signal, out;
    RubberBand::RubberBandStretcher stretcher;
    int read = 0;
};

// Blocks each run processes before it is timed, so that its start-up is not counted.
constexpr int warmUpBlocks = 200;

/** Times one block per iteration after the warm-up and reports the per cent of one
    core's real-time budget: CPU time / (blocks × block duration) × 100. */
template <typename Run>
void reportShareOf (benchmark::State& state, Run& run)
{
    for (int i = 0; i < warmUpBlocks; ++i)
        run.block();

    const auto start = threadSeconds();

    for (auto _ : state)
        run.block();

    const auto cpuSeconds = threadSeconds() - start;
    state.counters["rt_share_%"] = cpuSeconds / ((double) state.iterations() * blockSeconds) * 100.0;
}

/** Two runs' shares of the real-time budget in per cent. */
struct Shares
{
    double first = 0.0, second = 0.0;

    /** The first's cost over the second's; 0 when the second cost nothing. */
    double ratio() const { return second > 0.0 ? first / second : 0.0; }
};

/** Times two runs in alternating rounds of the same number of blocks, after the same
    warm-up, so that the ratio compares like with like on a busy machine. */
template <typename First, typename Second>
Shares interleavedShares (benchmark::State& state, First& first, Second& second, int blocksPerRound)
{
    for (int i = 0; i < warmUpBlocks; ++i)
        first.block(), second.block();

    double firstSeconds = 0.0, secondSeconds = 0.0;
    int64_t rounds = 0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
            first.block();
        const auto t1 = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
            second.block();
        const auto t2 = threadSeconds();

        firstSeconds += t1 - t0;
        secondSeconds += t2 - t1;
        ++rounds;
    }

    const auto budget = (double) rounds * blocksPerRound * blockSeconds;
    return { firstSeconds / budget * 100.0, secondSeconds / budget * 100.0 };
}
} // namespace

static void BM_ProcessorBlock (benchmark::State& state)
{
    ProcessorRun run;
    reportShareOf (state, run);
}
BENCHMARK (BM_ProcessorBlock)->Unit (benchmark::kMicrosecond);

static void BM_RubberBandAlone (benchmark::State& state)
{
    BareRun run (TimeStretchKit::libraryOptions (state.range (0) == 1 ? TimeStretchKit::Engine::finer
                                                                        : TimeStretchKit::Engine::faster));
    reportShareOf (state, run);
}
BENCHMARK (BM_RubberBandAlone)->ArgName ("finer")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** Both in one run, interleaved, so the ratio compares like with like. */
static void BM_ProcessorVersusRubberBand (benchmark::State& state)
{
    ProcessorRun processor;
    BareRun bare (TimeStretchKit::libraryOptions (TimeStretchKit::defaultEngine));
    const auto shares = interleavedShares (state, processor, bare, 200);
    state.counters["processor_%"] = shares.first;
    state.counters["rubberband_%"] = shares.second;
    state.counters["ratio"] = shares.ratio();
}
BENCHMARK (BM_ProcessorVersusRubberBand)->Unit (benchmark::kMillisecond)->MinTime (3.0);

/** A plain copy of one block from the sample: the least a player can cost. */
class CopyRun
{
public:
    CopyRun() : signal (testSignal()), out (2, blockSize) {}

    void block()
    {
        if (read + blockSize > signal.getNumSamples())
            read = 0;

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, 0, signal, ch, read, blockSize);

        read += blockSize;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    juce::AudioBuffer<float> signal, out;
    int read = 0;
};

/** Neutral playback (stretch 1, no key shift) against a plain copy, interleaved in one
    run. Target: the processor under 0.1 % of a core. */
static void BM_NeutralPlaybackVersusCopy (benchmark::State& state)
{
    ProcessorRun processor (1.0, 0);
    CopyRun copy;
    const auto shares = interleavedShares (state, processor, copy, 200);
    state.counters["processor_%"] = shares.first;
    state.counters["copy_%"] = shares.second;
    state.counters["ratio"] = shares.ratio();
    state.counters["target_%"] = 0.1;
}
BENCHMARK (BM_NeutralPlaybackVersusCopy)->Unit (benchmark::kMillisecond)->MinTime (2.0);

//==============================================================================
namespace
{
constexpr int realTime = Stretcher::OptionProcessRealTime | Stretcher::OptionThreadingNever;
constexpr int finer = Stretcher::OptionEngineFiner;

struct KeyShiftOption
{
    const char* name;
    int options;
};

const KeyShiftOption keyShiftOptions[] = {
    { "R2 default (transients crisp)", realTime },
    { "R2 pitch high quality", realTime | Stretcher::OptionPitchHighQuality },
    { "R2 pitch high consistency", realTime | Stretcher::OptionPitchHighConsistency },
    { "R2 window long", realTime | Stretcher::OptionWindowLong },
    { "R2 window short", realTime | Stretcher::OptionWindowShort },
    { "R2 formant preserved", realTime | Stretcher::OptionFormantPreserved },
    { "R2 phase independent", realTime | Stretcher::OptionPhaseIndependent },
    { "R2 transients smooth", realTime | Stretcher::OptionTransientsSmooth },
    { "R2 transients mixed", realTime | Stretcher::OptionTransientsMixed },
    { "R2 transients mixed, pitch high quality", realTime | Stretcher::OptionTransientsMixed | Stretcher::OptionPitchHighQuality },
    { "R3", realTime | finer },
    { "R3 window short", realTime | finer | Stretcher::OptionWindowShort },
    { "R3 window short, pitch high consistency", realTime | finer | Stretcher::OptionWindowShort | Stretcher::OptionPitchHighConsistency },
};

/** The pitch error in cents of a sine through Rubber Band with these options, the key
    turned after half a second of playing, measured over a second once it has come through.
    With clicks, a short burst every 250 ms rides on the tone, as a drum on a held note. */
double keyShiftCents (int options, double tone, double timeRatio, int shiftSemitones, bool withClicks)
{
    const auto pitch = std::pow (2.0, shiftSemitones / 12.0);
    Stretcher stretcher ((size_t) rate, 2, (Stretcher::Options) options, timeRatio, 1.0);
    stretcher.setMaxProcessSize (4096);

    const auto total = (int) (rate * 2.0);
    juce::AudioBuffer<float> out (2, total + 8192), in (2, 4096);
    int written = 0;
    juce::int64 read = 0;
    bool turned = false;

    while (written < total)
    {
        if (! turned && written >= (int) (rate * 0.5))
        {
            stretcher.setPitchScale (pitch);
            turned = true;
        }

        const auto n = (int) std::clamp<size_t> (stretcher.getSamplesRequired(), 1, 4096);

        for (int i = 0; i < n; ++i, ++read)
        {
            auto v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * tone * (double) read / rate);

            if (withClicks && read % 12000 < 20)
                v += read % 2 == 0 ? 0.8f : -0.8f;

            in.setSample (0, i, v);
            in.setSample (1, i, v);
        }

        stretcher.process (in.getArrayOfReadPointers(), (size_t) n, false);

        while (stretcher.available() > 0 && written < out.getNumSamples())
        {
            const auto m = std::min (stretcher.available(), std::min (4096, out.getNumSamples() - written));
            float* to[] = { out.getWritePointer (0, written), out.getWritePointer (1, written) };
            written += (int) stretcher.retrieve (to, (size_t) m);
        }
    }

    const auto from = (int) rate, to = from + (int) rate;
    const auto measured = withClicks ? ToneMeasure::peakFrequency (out, from, to, rate, tone * pitch)
                                     : ToneMeasure::frequency (out, from, to, rate);
    return ToneMeasure::cents (measured, tone * pitch);
}

constexpr int shiftsToMeasure[] = { -12, -7, -5, -1, 1, 3, 5, 7, 12 };

/** The furthest, in dB, that any pass of a looped tone came out from the tone's own
    level: one second of a 440 Hz tone (0.5, 5 ms fades) and one of silence, looped at
    stretch 0.75 from eight starting points, three passes each, the peak taken over the
    steady middle of each pass's tone. Each option's figure stands beside its key
    errors: the kit's choice must also hold every pass within 1 dB. */
double worstLoopLevelDecibels (int options)
{
    constexpr int loopLength = 96000, toneLength = 48000, fade = 240;
    constexpr double level = 0.5, timeRatio = 0.75;
    const auto loopSample = [] (juce::int64 k)
    {
        k %= loopLength;

        if (k >= toneLength)
            return 0.0f;

        const auto edge = std::min (1.0, (double) std::min (k, (juce::int64) toneLength - 1 - k) / fade);
        return (float) (level * edge * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) k / rate));
    };

    double worst = 0.0;

    for (int offset = 0; offset < loopLength; offset += loopLength / 8)
    {
        Stretcher stretcher ((size_t) rate, 2, (Stretcher::Options) options, timeRatio, 1.0);
        stretcher.setMaxProcessSize (4096);

        // The start delay is cut, as the kit does, so output frame t plays input frame t / ratio.
        const auto firstOnset = (double) ((loopLength - offset) % loopLength) * timeRatio;
        const auto pass = loopLength * timeRatio;
        const auto total = (int) (firstOnset + 3.0 * pass) + 1;
        juce::AudioBuffer<float> out (2, total + 8192), in (2, 4096);
        in.clear();
        stretcher.process (in.getArrayOfReadPointers(), stretcher.getPreferredStartPad(), false);
        auto toDrop = (int) stretcher.getStartDelay();
        int written = 0;
        juce::int64 read = offset;

        while (written < total)
        {
            const auto n = (int) std::clamp<size_t> (stretcher.getSamplesRequired(), 1, 4096);

            for (int i = 0; i < n; ++i, ++read)
            {
                in.setSample (0, i, loopSample (read));
                in.setSample (1, i, loopSample (read));
            }

            stretcher.process (in.getArrayOfReadPointers(), (size_t) n, false);

            while (stretcher.available() > 0 && written < out.getNumSamples())
            {
                const auto m = std::min (stretcher.available(), std::min (4096, out.getNumSamples() - written));
                float* to[] = { out.getWritePointer (0, written), out.getWritePointer (1, written) };
                const auto got = (int) stretcher.retrieve (to, (size_t) m);
                const auto dropped = std::min (toDrop, got);

                for (int ch = 0; ch < 2; ++ch)
                    std::copy (out.getReadPointer (ch, written + dropped), out.getReadPointer (ch, written + got),
                               out.getWritePointer (ch, written));

                toDrop -= dropped;
                written += got - dropped;
            }
        }

        for (int k = 0; k < 3; ++k)
        {
            const auto onset = firstOnset + k * pass;
            const auto from = (int) (onset + 0.15 * toneLength * timeRatio);
            const auto to = (int) (onset + 0.85 * toneLength * timeRatio);
            const auto decibels = juce::Decibels::gainToDecibels ((double) out.getMagnitude (0, from, to - from) / level);

            if (std::abs (decibels) > std::abs (worst))
                worst = decibels;
        }
    }

    return worst;
}

/** The worst error over the shifts of both tones; the label lists the 440 Hz ones. */
double worstKeyShiftCents (int options, bool withClicks, std::string* label)
{
    double worst = 0.0;

    for (const auto& [tone, timeRatio] : { std::pair { 440.0, 0.8 }, std::pair { 220.0, 1.25 } })
    {
        for (const auto shift : shiftsToMeasure)
        {
            const auto c = keyShiftCents (options, tone, timeRatio, shift, withClicks);

            if (std::abs (c) > std::abs (worst))
                worst = c;

            if (label != nullptr && tone == 440.0)
                *label += (juce::String (shift) + ":" + juce::String (c, 1) + " ").toStdString();
        }
    }

    return worst;
}
} // namespace

static void BM_KeyShiftOption (benchmark::State& state)
{
    const auto& option = keyShiftOptions[(size_t) state.range (0)];
    const auto chosenOptions = TimeStretchKit::libraryOptions (TimeStretchKit::defaultEngine);
    std::string label = std::string (option.name) + " | 440 Hz cents ";
    const auto worst = worstKeyShiftCents (option.options, false, &label);
    const auto worstWithClicks = worstKeyShiftCents (option.options, true, nullptr);
    const auto worstLoopLevel = worstLoopLevelDecibels (option.options);

    // Rounds of the option and of the kit's choice alternate, so the ratio compares
    // like with like on a busy machine.
    BareRun run (option.options), chosen (chosenOptions);
    const auto shares = interleavedShares (state, run, chosen, 100);
    state.counters["worst_cents"] = worst;
    state.counters["worst_cents_clicks"] = worstWithClicks;
    state.counters["option_%"] = shares.first;
    state.counters["chosen_%"] = shares.second;
    state.counters["vs_chosen"] = shares.ratio();
    state.counters["chosen"] = option.options == chosenOptions ? 1.0 : 0.0;
    state.counters["worst_loop_level_dB"] = worstLoopLevel;
    state.SetLabel (label);
}
// A fixed count of rounds: the pitch measurements above run once per option.
BENCHMARK (BM_KeyShiftOption)->DenseRange (0, (int) std::size (keyShiftOptions) - 1)->Unit (benchmark::kMillisecond)->Iterations (20);
