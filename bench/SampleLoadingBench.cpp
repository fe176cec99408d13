// Sample loading, served from 127.0.0.1 to a 48 kHz device:
// - the time from a play request to the installed player for a 10-second 44.1 kHz
//   stereo MP3, beside the sum of its parts measured in the same run (fetching the
//   bytes, decoding them, resampling them); target: within 1.1 times the parts;
// - a cached replay of a 3-minute stereo sample on the message thread, beside a shared
//   buffer reference and a player construction; target: under 1 ms;
// - ten 3-minute MP3s requested 150 ms apart, as a user clicking through a catalogue:
//   the time until the last one plays, beside one load's time; target: within 1.5
//   times, with the peak memory bounded by what is kept;
// - a 3-minute 44.1 kHz stereo MP3 decoded and resampled to 48 kHz by the product's
//   decode path, beside the ffmpeg tool doing the same from the same file (decode,
//   resample, write 32-bit floats to /dev/null) when it is installed, else beside the
//   plain way of the same libraries: libmpg123 decoding the whole file, then one
//   soxr_oneshot over it. Target: at most 1.0 times ffmpeg's time.

#include "bench/BenchTiming.h"
#include "downloads/HttpGet.h"
#include "downloads/SampleFetcher.h"
#include "platform/SampleFormats.h"
#include "platform/SampleResampler.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestAudioFiles.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using bench::Clock;
using bench::secondsSince;

// The audio files and the local server that the loading benchmarks fetch from. A failed write or
// encode leaves ready false instead of throwing, so a benchmark must test it before asking for an
// address.
struct Fixture
{
    Fixture()
    {
        // createTempFile picks an unused name and creates nothing, so the folder has to be made
        // before files can go in.
        folder = juce::File::createTempFile ("vorn-bench");
        folder.createDirectory();
        const auto wav = folder.getChildFile ("ten.wav");
        const auto threeMinutes = folder.getChildFile ("three.wav");
        // 441000 frames at 44.1 kHz are 10 seconds, and 180 * 44100 = 7,938,000 frames are 3
        // minutes. The chain stops at the first failing step, so later files may not exist when
        // ready is false.
        ready = TestAudioFiles::writeWav (wav, 44100.0, 2, 441000)
             && TestAudioFiles::encodeMp3 (wav, folder.getChildFile ("ten.mp3"))
             && TestAudioFiles::writeWav (threeMinutes, 44100.0, 2, 180 * 44100)
             && TestAudioFiles::encodeMp3 (threeMinutes, folder.getChildFile ("three.mp3"));
        threeMinutes.deleteFile();
        server = std::make_unique<LocalHttpServer> (folder);
        ready = ready && server->isRunning();
    }

    ~Fixture()
    {
        // The server was given this folder, so it is shut down before the files go.
        server.reset();
        folder.deleteRecursively();
    }

    // The number changes the address but not the file. The sample cache is looked up by address,
    // so a number not used before makes the processor load the same MP3 again.
    juce::String mp3Url (int n) const { return server->url ("/files/ten.mp3?n=" + juce::String (n)); }
    juce::String longMp3Url (int n) const { return server->url ("/files/three.mp3?n=" + juce::String (n)); }

    juce::File folder;
    std::unique_ptr<LocalHttpServer> server;
    bool ready = false;
};

// Built at the first call and kept until the program exits, so the encoding is paid for once,
// outside the timed sections.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Seconds spent in each step of one load, when the steps run one after the other.
struct Parts
{
    double fetch = 0.0, decode = 0.0, resample = 0.0;
    double sum() const { return fetch + decode + resample; }
};

// Does by hand what a load has to do, restarting the clock between steps. Its address should
// differ from the one given to measureLoad, so that neither request can profit from the other.
Parts measureParts (const juce::String& address)
{
    Parts parts;
    StopSignal stop;

    auto start = Clock::now();
    HttpGet request (juce::URL (address), stop);
    const auto body = request.readBody (HttpGet::maxDownloadBytes);
    parts.fetch = secondsSince (start);

    // Registering the formats and opening the reader count as decoding, because a load from bytes
    // needs them too.
    start = Clock::now();
    juce::AudioFormatManager formats;
    SampleFormats::registerAll (formats);
    // The false means the stream reads the downloaded bytes in place without copying them, so body
    // has to outlive the reader. It does, being declared first.
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (*body, false)));
    juce::AudioBuffer<float> decoded ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
    parts.decode = secondsSince (start);

    // The decoded buffer is moved into the resampler, but the reader still holds the source rate,
    // here 44100.
    start = Clock::now();
    auto resampled = SampleResampler::resample (std::move (decoded), reader->sampleRate, 48000.0);
    // Without this the compiler could treat the unused result as dead and drop work that is being
    // timed.
    benchmark::DoNotOptimize (resampled);
    parts.resample = secondsSince (start);

    return parts;
}

// Seconds from the request until the processor has no load running. The count covers the whole
// processor, so no other load may be under way. It must also have risen by the time
// setNewURLAndPlay returns, or the loop would end at once. Polling in 100 microsecond steps can
// add about that much to the result.
double measureLoad (PluvexAudioProcessor& processor, const juce::String& address, const juce::String& id)
{
    const auto start = Clock::now();
    processor.setNewURLAndPlay (juce::URL (address), id, 120.0, {}, 0, 0.0);

    // The loader installs the player before it counts itself finished.
    while (processor.getNumRunningLoads() > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (100));

    return secondsSince (start);
}

// Each iteration times the separate steps and then a full load, so both meet similar machine
// conditions. The processor lives through all iterations, and fresh addresses keep its cache from
// answering.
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
        // Two numbers go into each iteration: the first takes n = 1 for the parts and n = 2 for
        // the load, the next takes 3 and 4.
        const auto parts = measureParts (f.mp3Url (++n));
        ++n;
        const auto load = measureLoad (processor, f.mp3Url (n), "load" + juce::String (n));
        // Manual timing reports just this value, so the time spent on the parts stays out of the
        // benchmark's own figure.
        state.SetIterationTime (load);
        loadTotal += load;
        partsTotal += parts.sum();
    }

    state.counters["parts_ms"] = benchmark::Counter (1000.0 * partsTotal / (double) state.iterations());
    state.counters["load_ms"] = benchmark::Counter (1000.0 * loadTotal / (double) state.iterations());
    // A ratio of totals, not a mean of ratios: 1.10 s of loads over 1.00 s of parts gives 1.1.
    state.counters["load_over_parts"] = benchmark::Counter (loadTotal / partsTotal);
}

/** Three minutes of stereo at 48 kHz (about 69 MB decoded). */
juce::AudioBuffer<float> threeMinuteSample()
{
    juce::AudioBuffer<float> b (2, 180 * 48000);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* data = b.getWritePointer (ch);

        // 0.0577 radians per frame is 0.0577 * 48000 / 2π, about 441 Hz, at half of full scale.
        // Adding ch puts the second channel one radian ahead, so the two channels differ.
        for (int i = 0; i < b.getNumSamples(); ++i)
            data[i] = 0.5f * (float) std::sin (0.0577 * i + ch);
    }

    return b;
}

// Needs no fixture: the two addresses serve as cache keys, and both samples are stored before the
// loop starts.
void BM_CachedReplay (benchmark::State& state)
{
    PluvexAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Two cached samples played in turn, so that each request installs a new player.
    const juce::String first ("http://127.0.0.1:1/first.mp3"), second ("http://127.0.0.1:1/second.mp3");
    processor.cacheDecodedSample (first, threeMinuteSample(), 48000.0);
    processor.cacheDecodedSample (second, threeMinuteSample(), 48000.0);
    // Keeps a handle on the cached samples, from which the reference below makes its own handles
    // without copying audio.
    const auto shared = processor.getSampleCache().find (first)->samples;

    int n = 0;
    double product = 0.0, reference = 0.0;

    for (auto _ : state)
    {
        // n = 1 takes second, n = 2 takes first, and so on, so two requests in a row never name
        // the same sample.
        const auto address = (++n % 2) == 0 ? first : second;
        auto start = Clock::now();
        // The clock stops when the call returns, with no wait for running loads as in measureLoad:
        // what counts is how long the calling thread is held.
        processor.setNewURLAndPlay (juce::URL (address), "cached" + juce::String (n), 120.0, {}, 0, 0.0);
        const auto elapsed = secondsSince (start);
        state.SetIterationTime (elapsed);
        product += elapsed;

        // The least a replay can cost: another reference to the buffer, and a player.
        start = Clock::now();
        auto player = std::make_unique<SamplePlayer> (DecodedSampleCache::Samples (shared), 48000.0);
        benchmark::DoNotOptimize (player);
        // The player is destroyed inside the timed span, so the reference covers its whole life.
        player.reset();
        reference += secondsSince (start);
    }

    const auto iterations = (double) state.iterations();
    state.counters["product_ms"] = benchmark::Counter (1000.0 * product / iterations);
    state.counters["reference_ms"] = benchmark::Counter (1000.0 * reference / iterations);
    state.counters["ratio"] = benchmark::Counter (product / reference);
}

/** The process's peak resident memory since the last reset, in MB (Linux). */
double peakResidentMegabytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    // A line such as "VmHWM: 204800 kB" gives 204800, as parsing stops at the unit, and 204800 /
    // 1024 = 200 MB. Without such a line the text is empty and the result is 0.
    const auto line = status.fromFirstOccurrenceOf ("VmHWM:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue() / 1024.0;
}

void resetPeakResidentMemory()
{
    juce::File ("/proc/self/clear_refs").replaceWithText ("5");
}

// Each iteration first times a single load as the yardstick and then sends ten requests without
// waiting for any of them.
void BM_TenQuickClicks (benchmark::State& state)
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
    double sinceLast = 0.0, sinceFirst = 0.0, oneLoad = 0.0, peak = 0.0;

    for (auto _ : state)
    {
        // The first iteration uses n = 1 for the single load and 2 to 11 for the clicks, and the
        // next starts at 12, so no request repeats an address.
        ++n;
        oneLoad += measureLoad (processor, f.longMp3Url (n), "one" + juce::String (n));

        resetPeakResidentMemory();
        const auto before = peakResidentMegabytes();
        const auto first = Clock::now();
        auto last = first;

        for (int click = 0; click < 10; ++click)
        {
            // Clicks are due at fixed times after the first, the tenth at 150 * 9 = 1350 ms.
            // Sleeping for 150 ms after each request instead would add the cost of the requests to
            // the spacing.
            std::this_thread::sleep_until (first + std::chrono::milliseconds (150 * click));
            // Overwritten at each click, so after the loop it holds the moment just before the
            // tenth request.
            last = Clock::now();
            processor.setNewURLAndPlay (juce::URL (f.longMp3Url (++n)), "click" + juce::String (click), 120.0, {}, 0, 0.0);
        }

        // Waits for all the loads, not just the last: a load for an earlier click that is still
        // counted as running lengthens the result.
        while (processor.getNumRunningLoads() > 0)
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        sinceLast += secondsSince (last);
        sinceFirst += secondsSince (first);
        // Keeps the largest growth of any iteration, measured from the reading taken before the
        // first click, so the counter is a maximum and not a mean.
        peak = std::max (peak, peakResidentMegabytes() - before);
        state.SetIterationTime (secondsSince (last));

        // The timing means nothing unless the last request won. The ids run from click0 to click9,
        // so the current one must be click9.
        if (processor.getCurrentMP3Id() != "click9")
            state.SkipWithError ("the last click is not the one playing");
    }

    const auto iterations = (double) state.iterations();
    state.counters["one_load_ms"] = benchmark::Counter (1000.0 * oneLoad / iterations);
    state.counters["last_click_to_playable_ms"] = benchmark::Counter (1000.0 * sinceLast / iterations);
    state.counters["first_click_to_playable_ms"] = benchmark::Counter (1000.0 * sinceFirst / iterations);
    // For example, 1.2 s after the last clicks against 0.8 s of single loads gives 1.5.
    state.counters["ratio"] = benchmark::Counter (sinceLast / oneLoad);
    state.counters["peak_rss_growth_mb"] = benchmark::Counter (peak);
}
} // namespace

namespace
{
// One encoded file held twice: on disk for the reference, which opens it by path, and in memory
// for the product's decoder, which takes bytes.
struct LongMp3
{
    LongMp3()
    {
        folder = juce::File::createTempFile ("vorn-bench-long");
        folder.createDirectory();
        const auto wav = folder.getChildFile ("long.wav");
        mp3 = folder.getChildFile ("long.mp3");
        // Reading the bytes comes last in the chain, so ready also means that bytes holds the
        // encoded file.
        ready = TestAudioFiles::writeWav (wav, 44100.0, 2, 180 * 44100, 440.0)
             && TestAudioFiles::encodeMp3 (wav, mp3)
             && mp3.loadFileAsData (bytes);
        wav.deleteFile();
    }

    ~LongMp3() { folder.deleteRecursively(); }

    juce::File folder, mp3;
    juce::MemoryBlock bytes;
    bool ready = false;
};

LongMp3& longMp3()
{
    static LongMp3 f;
    return f;
}

// True if the tool starts, ends within 10 seconds and reports success. The exit code matters
// because a process can start and still fail. The flags of 0 ask for no captured output, so no
// pipe needs reading.
bool haveFfmpeg()
{
    juce::ChildProcess probe;
    return probe.start (juce::StringArray { "ffmpeg", "-version" }, 0)
        && probe.waitForProcessToFinish (10000) && probe.getExitCode() == 0;
}

/** Seconds for the ffmpeg tool to decode and resample the file, or a negative value. */
double ffmpegSeconds (const juce::File& mp3)
{
    // The clock starts before the process does, so launching the tool is part of its time.
    const auto start = Clock::now();
    juce::ChildProcess ffmpeg;

    if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-nostdin", "-i", mp3.getFullPathName(),
                                            "-ar", "48000", "-f", "f32le", "-y", "/dev/null" }, 0)
        || ! ffmpeg.waitForProcessToFinish (60000) || ffmpeg.getExitCode() != 0)
        return -1.0;

    return secondsSince (start);
}

/** Seconds for the whole file through libmpg123, then one soxr_oneshot at very high quality. */
double plainLibrariesSeconds (const juce::File& mp3)
{
    const auto start = Clock::now();
    auto* handle = mpg123_new (nullptr, nullptr);
    // Clearing the accepted formats and then allowing one makes the decoder deliver interleaved
    // stereo floats at 44.1 kHz, which the cast and the frame count below rely on.
    mpg123_format_none (handle);
    mpg123_format (handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_open (handle, mp3.getFullPathName().toRawUTF8()) != MPG123_OK)
    {
        mpg123_delete (handle);
        return -1.0;
    }

    std::vector<float> decoded;
    // 65536 bytes hold 16384 floats, or 8192 stereo frames.
    std::vector<unsigned char> chunk (1 << 16);
    size_t got = 0;

    // MPG123_NEW_FORMAT announces the format and is no failure, so reading goes on after it. Any
    // other result, such as the end of the file, ends the loop, but only after the bytes that came
    // with it are appended.
    for (int result = MPG123_OK; result == MPG123_OK || result == MPG123_NEW_FORMAT;)
    {
        result = mpg123_read (handle, chunk.data(), chunk.size(), &got);
        const auto* floats = reinterpret_cast<const float*> (chunk.data());
        decoded.insert (decoded.end(), floats, floats + got / sizeof (float));
    }

    mpg123_delete (handle);

    const auto frames = decoded.size() / 2;
    // Rounded up so that the last partial frame has room: 7,938,000 input frames need 8,640,000
    // output frames, which is 17,280,000 floats for two channels.
    std::vector<float> output ((size_t) std::ceil (48000.0 / 44100.0 * (double) frames) * 2);
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    size_t produced = 0;
    // soxr counts frames per channel, hence the halved size. The null I/O spec means interleaved
    // 32-bit floats on both sides, which matches both vectors.
    soxr_oneshot (44100.0, 48000.0, 2, decoded.data(), frames, nullptr, output.data(), output.size() / 2, &produced,
                  nullptr, &quality, nullptr);
    benchmark::DoNotOptimize (output.data());
    return secondsSince (start);
}

// Each iteration runs the product's decode, then the reference, then the product's two steps once
// more on their own. Only the first of these is reported as the iteration's time.
void BM_LongMp3DecodeBesideReference (benchmark::State& state)
{
    auto& f = longMp3();

    if (! f.ready)
    {
        state.SkipWithError ("no fixture (lame missing?)");
        return;
    }

    // Asked once, before the loop, so all iterations use the same reference and the label set at
    // the end is true of each.
    const auto useFfmpeg = haveFfmpeg();
    double productTotal = 0.0, referenceTotal = 0.0, decodeTotal = 0.0, resampleTotal = 0.0;

    for (auto _ : state)
    {
        StopSignal stop;
        const auto start = Clock::now();
        auto sample = SampleFetcher::decode (f.bytes, 48000.0, stop);
        const auto product = secondsSince (start);

        if (! sample.has_value())
        {
            state.SkipWithError ("the product did not decode the file");
            return;
        }

        benchmark::DoNotOptimize (sample);
        // Frees the decoded audio, about 69 MB, before the reference runs.
        sample.reset();

        const auto reference = useFfmpeg ? ffmpegSeconds (f.mp3) : plainLibrariesSeconds (f.mp3);

        // Both reference functions report failure as a negative time, which must not reach the
        // totals.
        if (reference < 0.0)
        {
            state.SkipWithError ("the reference failed");
            return;
        }

        // The product's two main steps alone, to show where its time goes.
        auto start2 = Clock::now();
        juce::AudioFormatManager formats;
        SampleFormats::registerAll (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (f.bytes, false)));
        juce::AudioBuffer<float> decoded ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
        decodeTotal += secondsSince (start2);

        // These steps come from a second decode, so decode_ms and resample_ms need not add up to
        // product_ms.
        start2 = Clock::now();
        auto resampled = SampleResampler::resample (std::move (decoded), reader->sampleRate, 48000.0);
        benchmark::DoNotOptimize (resampled);
        resampleTotal += secondsSince (start2);

        state.SetIterationTime (product);
        productTotal += product;
        referenceTotal += reference;
    }

    const auto n = (double) state.iterations();
    state.SetLabel (useFfmpeg ? "reference: ffmpeg" : "reference: libmpg123 + soxr_oneshot");
    state.counters["product_ms"] = benchmark::Counter (1000.0 * productTotal / n);
    state.counters["reference_ms"] = benchmark::Counter (1000.0 * referenceTotal / n);
    state.counters["product_over_reference"] = benchmark::Counter (productTotal / referenceTotal);
    state.counters["decode_ms"] = benchmark::Counter (1000.0 * decodeTotal / n);
    state.counters["resample_ms"] = benchmark::Counter (1000.0 * resampleTotal / n);
}
} // namespace

// UseManualTime makes the library take the values given to SetIterationTime. The fixed counts keep
// it from choosing its own number of repeats, which matters for slow cases: two iterations of the
// ten clicks already mean 22 long loads.
BENCHMARK (BM_LongMp3DecodeBesideReference)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_UncachedLoadBesideItsParts)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_CachedReplay)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (BM_TenQuickClicks)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);
