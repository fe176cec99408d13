// Rendering a modified WAV file: a 30-second 44.1 kHz stereo sample shifted +3
// semitones at a tempo ratio of 0.8, from the WAV file to a 24-bit WAV file in
// "Processed" (read, stretch and shift with the finer engine, scale, trim, write),
// beside the rubberband command-line tool (Debian's rubberband-cli) doing the same with
// the same engine (-3) on the same file in the same run. Each figure is wall time;
// each side runs alone. Target: at most 1.0 times the tool's time.

#include "bench/BenchSignal.h"
#include "bench/BenchTiming.h"
#include "platform/SampleFormats.h"
#include "processor/TimeStretcher.h"
#include "tests/support/TestAudioFiles.h"
#include "web/RenderSettings.h"
#include "web/SampleRenderer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

namespace
{
using bench::Clock;
using bench::secondsSince;

constexpr double rate = 44100.0;
constexpr int seconds = 30;
constexpr float tempoRatio = 0.8f;
constexpr float semitones = 3.0f;

/** Two tones and a little noise, so the engine has transients and partials to follow. */
bool writeSource (const juce::File& file)
{
    const auto b = bench::twoTonesAndNoise (rate, (int) rate * seconds);
    juce::WavAudioFormat wav;
    const auto bytes = TestAudioFiles::encode (wav, b, rate, 24);
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Seconds for the product's render, or a negative value when it failed. */
double productSeconds (const juce::File& source, const juce::File& target)
{
    RenderSettings settings;
    settings.shouldPitchShift = true;
    settings.shift = semitones;
    settings.timestretchFactor = tempoRatio;

    const auto start = Clock::now();
    juce::AudioFormatManager formats;
    SampleFormats::registerAll (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

    if (reader == nullptr
        || SampleRenderer::render (*reader, source.getSize(), target, settings, TimeStretcher::renderingKit())
               != SampleRenderer::Result::written)
        return -1.0;

    return secondsSince (start);
}

/** Seconds for the tool, or a negative value when it is missing or failed. */
double toolSeconds (const juce::File& source, const juce::File& target)
{
    const auto start = Clock::now();
    juce::ChildProcess tool;

    if (! tool.start (juce::StringArray { "rubberband", "-q", "-3", "-t", juce::String (tempoRatio), "-p",
                                          juce::String (semitones), source.getFullPathName(), target.getFullPathName() },
                      0)
        || ! tool.waitForProcessToFinish (300000) || tool.getExitCode() != 0)
        return -1.0;

    return secondsSince (start);
}
} // namespace

static void BM_RenderBesideTheTool (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("vorn-render-bench");
    folder.createDirectory();
    const auto source = folder.getChildFile ("Source.wav");

    if (! writeSource (source))
    {
        state.SkipWithError ("the source file could not be written");
        folder.deleteRecursively();
        return;
    }

    double product = 0.0, reference = 0.0;

    for (auto _ : state)
    {
        const auto ours = productSeconds (source, folder.getChildFile ("Ours.wav"));
        const auto theirs = toolSeconds (source, folder.getChildFile ("Tool.wav"));

        if (ours < 0.0 || theirs < 0.0)
        {
            state.SkipWithError (ours < 0.0 ? "the render failed" : "the rubberband tool is missing or failed");
            break;
        }

        product += ours;
        reference += theirs;
        state.SetIterationTime (ours);
    }

    const auto n = (double) state.iterations();
    state.counters["product_s"] = product / n;
    state.counters["reference_s"] = reference / n;
    state.counters["ratio"] = reference > 0.0 ? product / reference : 0.0;
    state.counters["target_ratio"] = 1.0;
    folder.deleteRecursively();
}
BENCHMARK (BM_RenderBesideTheTool)->UseManualTime()->Iterations (2)->Unit (benchmark::kSecond);
