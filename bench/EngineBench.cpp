// Block processing against bare Rubber Band: 48 kHz, 512-frame stereo blocks, stretch 0.8,
// +3 semitones; and neutral playback (stretch 1, no shift) against a plain copy. Each
// figure is the CPU share of the real-time budget of one core.
#include "processor/PluvexAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double stretch = 0.8;
constexpr int semitones = 3;
constexpr double blockSeconds = blockSize / rate;

juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> b (2, (int) rate * 10);
    juce::Random random (1);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto tone = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                        + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 331.0 * t);
        b.setSample (0, i, (float) tone + 0.05f * (random.nextFloat() - 0.5f));
        b.setSample (1, i, (float) tone - 0.05f * (random.nextFloat() - 0.5f));
    }

    return b;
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

/** Rubber Band alone in the same mode, fed the same audio in the portions it asks for. */
class BareRun
{
public:
    explicit BareRun (bool finer)
        : signal (testSignal()),
          stretcher ((size_t) rate, 2,
                     RubberBand::RubberBandStretcher::OptionProcessRealTime
                         | RubberBand::RubberBandStretcher::OptionThreadingNever
                         | (finer ? RubberBand::RubberBandStretcher::OptionEngineFiner
                                  : RubberBand::RubberBandStretcher::OptionEngineFaster),
                     stretch, std::pow (2.0, semitones / 12.0))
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

/** Per cent of one core's real-time budget: CPU time / (blocks × block duration) × 100. */
void reportShare (benchmark::State& state, double cpuSeconds)
{
    state.counters["rt_share_%"] = cpuSeconds / ((double) state.iterations() * blockSeconds) * 100.0;
}
} // namespace

static void BM_ProcessorBlock (benchmark::State& state)
{
    ProcessorRun run;

    for (int i = 0; i < 200; ++i)
        run.block();

    const auto start = threadSeconds();

    for (auto _ : state)
        run.block();

    reportShare (state, threadSeconds() - start);
}
BENCHMARK (BM_ProcessorBlock)->Unit (benchmark::kMicrosecond);

static void BM_RubberBandAlone (benchmark::State& state)
{
    BareRun run (state.range (0) == 1);

    for (int i = 0; i < 200; ++i)
        run.block();

    const auto start = threadSeconds();

    for (auto _ : state)
        run.block();

    reportShare (state, threadSeconds() - start);
}
BENCHMARK (BM_RubberBandAlone)->ArgName ("finer")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** Both in one run, interleaved, so the ratio compares like with like. */
static void BM_ProcessorVersusRubberBand (benchmark::State& state)
{
    ProcessorRun processor;
    BareRun bare (TimeStretchKit::defaultEngine == TimeStretchKit::Engine::finer);
    constexpr int blocksPerRound = 200;
    double processorSeconds = 0.0, bareSeconds = 0.0;
    int64_t rounds = 0;

    for (int i = 0; i < blocksPerRound; ++i)
        processor.block(), bare.block();

    for (auto _ : state)
    {
        auto t0 = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
            processor.block();
        auto t1 = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
            bare.block();
        auto t2 = threadSeconds();

        processorSeconds += t1 - t0;
        bareSeconds += t2 - t1;
        ++rounds;
    }

    const auto budget = (double) rounds * blocksPerRound * blockSeconds;
    state.counters["processor_%"] = processorSeconds / budget * 100.0;
    state.counters["rubberband_%"] = bareSeconds / budget * 100.0;
    state.counters["ratio"] = bareSeconds > 0.0 ? processorSeconds / bareSeconds : 0.0;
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
    constexpr int blocksPerRound = 200;
    double processorSeconds = 0.0, copySeconds = 0.0;
    int64_t rounds = 0;

    for (int i = 0; i < blocksPerRound; ++i)
        processor.block(), copy.block();

    for (auto _ : state)
    {
        auto t0 = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
            processor.block();
        auto t1 = threadSeconds();
        for (int i = 0; i < blocksPerRound; ++i)
            copy.block();
        auto t2 = threadSeconds();

        processorSeconds += t1 - t0;
        copySeconds += t2 - t1;
        ++rounds;
    }

    const auto budget = (double) rounds * blocksPerRound * blockSeconds;
    state.counters["processor_%"] = processorSeconds / budget * 100.0;
    state.counters["copy_%"] = copySeconds / budget * 100.0;
    state.counters["ratio"] = copySeconds > 0.0 ? processorSeconds / copySeconds : 0.0;
    state.counters["target_%"] = 0.1;
}
BENCHMARK (BM_NeutralPlaybackVersusCopy)->Unit (benchmark::kMillisecond)->MinTime (2.0);
