#include "downloads/DownloadJob.h"

#include "downloads/SampleFetcher.h"

DownloadJob::DownloadJob (const juce::URL& u, Completion c, double rate)
    : juce::ThreadPoolJob ("DownloadJob_" + u.toString (true)),
      url (u),
      targetSampleRate (rate),
      completion (std::move (c))
{
    addListener (&stop);
}

DownloadJob::~DownloadJob()
{
    removeListener (&stop);
}

juce::ThreadPoolJob::JobStatus DownloadJob::runJob()
{
    if (shouldExit())
        stop.requestStop();

    auto sample = SampleFetcher::fetch (url, targetSampleRate, stop);

    juce::AudioBuffer<float> samples;

    if (sample.has_value())
        samples = std::move (sample->samples);

    if (completion != nullptr)
        completion (url, samples, targetSampleRate);

    return jobHasFinished;
}
