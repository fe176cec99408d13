#pragma once

#include "downloads/StopSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

/** A thread-pool job that fetches one catalogue sample into memory, decodes it and
    resamples it to the device rate, so that a later play request finds it ready.

    The completion is called exactly once per job that runs: with the decoded
    samples on success, and with an empty buffer when the URL cannot be fetched or
    decoded or the job is told to stop, so the queueing side never waits for ever.

    Threading: constructed on the queueing thread; runJob and the completion run on
    a pool thread; the pool's exit signal (any thread) interrupts a transfer at once
    and ends decoding and resampling at their next step, so removing the pool's jobs
    waits only briefly for a running one.
*/
class DownloadJob : public juce::ThreadPoolJob
{
public:
    using Completion = std::function<void (const juce::URL&, juce::AudioBuffer<float>&, double sampleRate)>;

    DownloadJob (const juce::URL& url, Completion completion, double targetSampleRate);
    ~DownloadJob() override;

    JobStatus runJob() override;

private:
    const juce::URL url;
    const double targetSampleRate;
    Completion completion;
    StopSignal stop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};
