#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

/** Walks a plug-in's host parameters from a thread of its own until stopped, as host
    automation or a control surface does: a random parameter gets a random value and
    is read back, as fast as the thread can go. Seeded, so a walk can be replayed.

    Threading: construct, stop and destroy on one thread; steps() on any. */
class ParameterWalker
{
public:
    ParameterWalker (const juce::Array<juce::AudioProcessorParameter*>& parameters, juce::int64 seed);
    ~ParameterWalker();

    void stop();

    /** How many values it has set so far. */
    int steps() const noexcept { return stepCount.load(); }

private:
    void walk (const juce::Array<juce::AudioProcessorParameter*>& parameters, juce::int64 seed);

    std::atomic<bool> stopping { false };
    std::atomic<int> stepCount { 0 };
    float readBack = 0.0f; // keeps the reads from being left out
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ParameterWalker)
};
