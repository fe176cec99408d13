// Time from a play request to the installed player for a 10-second 44.1 kHz stereo MP3
// served from 127.0.0.1 to a 48 kHz device, beside the sum of its parts measured in
// the same run (fetching the bytes, decoding them, resampling them), and the time of a
// cached replay. Targets: the load within 1.1 times the parts, a cached replay under
// 1 % of the uncached load.

#include "downloads/HttpGet.h"
#include "processor/PluvexAudioProcessor.h"
#include "platform/SampleFormats.h"
#include "platform/SampleResampler.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestAudioFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

struct Fixture
{
    Fixture()
    {
        folder = juce::File::createTempFile ("vorn-bench");
        folder.createDirectory();
        const auto wav = folder.getChildFile ("ten.wav");
        ready = TestAudioFiles::writeWav (wav, 44100.0, 2, 441000)
             && TestAudioFiles::encodeMp3 (wav, folder.getChildFile ("ten.mp3"));
        server = std::make_unique<LocalHttpServer> (folder);
        ready = ready && server->isRunning();
    }

    ~Fixture()
    {
        server.reset();
        folder.deleteRecursively();
    }

    juce::String mp3Url (int n) const { return server->url ("/files/ten.mp3?n=" + juce::String (n)); }

    juce::File folder;
    std::unique_ptr<LocalHttpServer> server;
    bool ready = false;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

struct Parts
{
    double fetch = 0.0, decode = 0.0, resample = 0.0;
    double sum() const { return fetch + decode + resample; }
};

Parts measureParts (const juce::String& address)
{
    Parts parts;
    StopSignal stop;

    auto start = Clock::now();
    HttpGet request (juce::URL (address), stop);
    const auto body = request.readBody ((juce::int64) 256 * 1024 * 1024);
    parts.fetch = secondsSince (start);

    start = Clock::now();
    juce::AudioFormatManager formats;
    SampleFormats::registerAll (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (*body, false)));
    juce::AudioBuffer<float> decoded ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
    parts.decode = secondsSince (start);

    start = Clock::now();
    auto resampled = SampleResampler::resample (std::move (decoded), reader->sampleRate, 48000.0);
    benchmark::DoNotOptimize (resampled);
    parts.resample = secondsSince (start);

    return parts;
}

double measureLoad (PluvexAudioProcessor& processor, const juce::String& address, const juce::String& id)
{
    const auto start = Clock::now();
    processor.setNewURLAndPlay (juce::URL (address), id, 120.0, {}, 0, 0.0);

    // The loader installs the player before it counts itself finished.
    while (processor.getNumRunningLoads() > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (100));

    return secondsSince (start);
}

void BM_UncachedLoadBesideItsParts (benchmark::State& state)
{
    auto& f = fixture();

    if (! f.ready)
    {
        state.SkipWithError ("no fixture (lame or python3 missing?)");
        return;
    }

    PluvexAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    int n = 0;
    double loadTotal = 0.0, partsTotal = 0.0;

    for (auto _ : state)
    {
        const auto parts = measureParts (f.mp3Url (++n));
        ++n;
        const auto load = measureLoad (processor, f.mp3Url (n), "load" + juce::String (n));
        state.SetIterationTime (load);
        loadTotal += load;
        partsTotal += parts.sum();
    }

    state.counters["parts_ms"] = benchmark::Counter (1000.0 * partsTotal / (double) state.iterations());
    state.counters["load_ms"] = benchmark::Counter (1000.0 * loadTotal / (double) state.iterations());
    state.counters["load_over_parts"] = benchmark::Counter (loadTotal / partsTotal);
}

void BM_CachedReplay (benchmark::State& state)
{
    auto& f = fixture();

    if (! f.ready)
    {
        state.SkipWithError ("no fixture (lame or python3 missing?)");
        return;
    }

    PluvexAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto uncached = measureLoad (processor, f.mp3Url (1000000), "first");

    // Two cached samples played in turn, so that each request installs a new player.
    const auto decoded = TestAudioFiles::read (f.folder.getChildFile ("ten.wav"));
    const auto resampled = SampleResampler::resample (decoded, 44100.0, 48000.0);
    processor.cacheDecodedSample (f.mp3Url (-1), *resampled, 48000.0);
    processor.cacheDecodedSample (f.mp3Url (-2), *resampled, 48000.0);

    int n = 0;
    double total = 0.0;

    for (auto _ : state)
    {
        const auto address = f.mp3Url ((++n % 2) == 0 ? -1 : -2);
        const auto start = Clock::now();
        processor.setNewURLAndPlay (juce::URL (address), "cached" + juce::String (n), 120.0, {}, 0, 0.0);
        const auto elapsed = secondsSince (start);
        state.SetIterationTime (elapsed);
        total += elapsed;
    }

    state.counters["uncached_ms"] = benchmark::Counter (1000.0 * uncached);
    state.counters["cached_over_uncached"] = benchmark::Counter (total / (double) state.iterations() / uncached);
}
} // namespace

BENCHMARK (BM_UncachedLoadBesideItsParts)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_CachedReplay)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);
