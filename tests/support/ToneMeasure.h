#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

/** Pitch measurements of a steady tone, for the key-shift tests and benchmarks. */
namespace ToneMeasure
{
/** Frequency of channel 0 over [from, to) from its rising zero crossings, each placed
    between its two samples: over a steady second this resolves a few hundredths of a
    hertz, far finer than the 1 Hz that 5 cents are at 440 Hz. 0 without two crossings. */
inline double frequency (const juce::AudioBuffer<float>& b, int from, int to, double rate)
{
    const auto* x = b.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = std::max (1, from); i < std::min (to, b.getNumSamples()); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const auto at = (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);

            if (first < 0.0)
                first = at;
            else
                ++crossings;

            last = at;
        }
    }

    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

/** Frequency of the strongest component of channel 0 over [from, to) within 3 % of
    guess: the peak of its Hann-windowed spectrum, found by a golden-section search to
    a thousandth of a hertz. Unlike the zero crossings it holds when clicks or noise
    ride on the tone. */
inline double peakFrequency (const juce::AudioBuffer<float>& b, int from, int to, double rate, double guess)
{
    to = std::min (to, b.getNumSamples());
    const auto n = to - from;

    if (n < 2)
        return 0.0;

    std::vector<double> windowed ((size_t) n);

    for (int i = 0; i < n; ++i)
        windowed[(size_t) i] = (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1))) * b.getSample (0, from + i);

    // The spectrum's power at f, with the phasor turned by a fixed step per sample.
    const auto power = [&] (double f)
    {
        const std::complex<double> step = std::polar (1.0, -juce::MathConstants<double>::twoPi * f / rate);
        std::complex<double> phasor = 1.0, sum = 0.0;

        for (const auto v : windowed)
        {
            sum += v * phasor;
            phasor *= step;
        }

        return std::norm (sum);
    };

    // A scan in 1 Hz steps finds the main lobe (about 4 Hz wide over a second), the search its top.
    auto best = guess * 0.97;
    auto bestPower = power (best);

    for (auto f = best + 1.0; f <= guess * 1.03; f += 1.0)
        if (const auto p = power (f); p > bestPower)
            best = f, bestPower = p;

    constexpr double golden = 0.6180339887;
    auto lo = best - 1.0, hi = best + 1.0;

    while (hi - lo > 0.001)
    {
        const auto a = hi - golden * (hi - lo), c = lo + golden * (hi - lo);

        if (power (a) > power (c))
            hi = c;
        else
            lo = a;
    }

    return 0.5 * (lo + hi);
}

/** How far frequency lies from reference, in cents (100 to a semitone). */
inline double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}
} // namespace ToneMeasure
