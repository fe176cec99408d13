#include "web/RenderSettings.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Loop.wav with the key locked at A# (index 1), time-stretch on at 120 and reverse on. */
RenderSettings lockedAndStretched()
{
    RenderSettings s;
    s.shouldLockKey = true;
    s.key = 1.0f;
    s.shift = 0.0f;
    s.shouldTimestretch = true;
    s.bpm = 120.0f;
    s.timestretchFactor = 1.0f;
    s.shouldReverse = true;
    return s;
}
} // namespace

TEST (RenderSettings, TheFileNameSaysKeyTempoAndReverse)
{
    struct Case
    {
        const char* what;
        void (*change) (RenderSettings&);
        const char* source;
        const char* expected;
    };

    const Case cases[] = {
        { "all three parts", [] (RenderSettings&) {}, "Loop.wav", "Loop_A#_120_reversed.wav" },
        { "G# shifted up one is A", [] (RenderSettings& s) { s.key = 11.0f; s.shift = 1.0f; }, "Loop.wav", "Loop_A_120_reversed.wav" },
        { "A shifted down one is G#", [] (RenderSettings& s) { s.key = 0.0f; s.shift = -1.0f; }, "Loop.wav", "Loop_G#_120_reversed.wav" },
        { "a fractional shift is cut toward zero", [] (RenderSettings& s) { s.shift = -1.7f; }, "Loop.wav", "Loop_A_120_reversed.wav" },
        { "factor 0 has no tempo part", [] (RenderSettings& s) { s.timestretchFactor = 0.0f; }, "Loop.wav", "Loop_A#_reversed.wav" },
        { "the tempo is divided by the factor", [] (RenderSettings& s) { s.timestretchFactor = 1.28f; }, "Loop.wav", "Loop_A#_93.75_reversed.wav" },
        { "at most six significant digits", [] (RenderSettings& s) { s.timestretchFactor = 0.9f; }, "Loop.wav", "Loop_A#_133.333_reversed.wav" },
        { "without time-stretch the sample's tempo, -1 when it has none",
          [] (RenderSettings& s) { s.shouldTimestretch = false; s.shouldLockKey = false; s.shouldReverse = false; },
          "Loop.wav", "Loop_-1.wav" },
        { "the last full stop ends the base name", [] (RenderSettings& s) { s.shouldLockKey = false; s.shouldReverse = false; },
          "My.Loop.aiff", "My.Loop_120.wav" },
        { "a leading full stop is part of the name", [] (RenderSettings& s) { s.shouldLockKey = false; s.shouldReverse = false; },
          ".hidden", ".hidden_120.wav" },
    };

    for (const auto& c : cases)
    {
        auto s = lockedAndStretched();
        c.change (s);
        EXPECT_EQ (s.processedFileName (c.source), juce::String (c.expected)) << c.what;
    }
}

TEST (RenderSettings, KeyAndTempoGiveTheRatiosThePlayerUses)
{
    struct Case
    {
        const char* what;
        float key, shift;
        int sampleKey;
        bool lock, pitch, stretch;
        float sampleTempo, bpm, factor;
        double semitones, tempoRatio;
    };

    const Case cases[] = {
        { "shift only", 0, 12, 3, false, true, false, 100, 120, 1, 12, 1 },
        { "the key lock goes the short way up", 5, 0, 3, true, true, false, 100, 120, 1, 2, 1 },
        { "the key lock goes the short way down", 0, 0, 8, true, true, false, 100, 120, 1, 4, 1 },
        { "a tritone goes down", 9, 0, 3, true, true, false, 100, 120, 1, -6, 1 },
        { "a sample without a key counts as index -1", 0, 0, -1, true, true, false, 100, 120, 1, 1, 1 },
        { "time-stretch to the target tempo, times the factor", 0, 0, 0, false, false, true, 100, 125, 2, 0, 1.6 },
        { "no sample tempo: the factor alone", 0, 0, 0, false, false, true, -1, 120, 0.5, 0, 0.5 },
    };

    for (const auto& c : cases)
    {
        RenderSettings s;
        s.key = c.key;
        s.shift = c.shift;
        s.sampleKey = c.sampleKey;
        s.shouldLockKey = c.lock;
        s.shouldPitchShift = c.pitch;
        s.shouldTimestretch = c.stretch;
        s.sampleTempo = c.sampleTempo;
        s.bpm = c.bpm;
        s.timestretchFactor = c.factor;

        EXPECT_DOUBLE_EQ (s.semitones(), c.semitones) << c.what;
        EXPECT_NEAR (s.pitchRatio(), c.pitch ? std::pow (2.0, c.semitones / 12.0) : 1.0, 1e-12) << c.what;
        EXPECT_NEAR (s.tempoRatio(), c.tempoRatio, 1e-6) << c.what;
    }

    // Processing is needed for a switch or a factor other than exactly 1.
    RenderSettings plain;
    EXPECT_FALSE (plain.needsProcessing());
    plain.timestretchFactor = 1.01f;
    EXPECT_TRUE (plain.needsProcessing());
}
