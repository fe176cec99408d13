#pragma once

#include "downloads/HttpGet.h"
#include "downloads/StopSignal.h"

#include <juce_core/juce_core.h>

namespace pluvex
{
class TemporaryFileWriter;
}

/** Streams one URL into a file of a folder, in the background ("WAV Downloader").

    Only an http or https answer with status 200 is saved, within the limits every
    request keeps (HttpGet): a body announced or grown beyond 256 MiB, a drip-fed
    transfer and one past its deadline fail. The file is named after the last path
    segment of the URL (without its query), cleaned of characters a file name cannot
    hold; a URL without a usable name saves nothing. The body goes to a temporary file
    beside the target, which replaces the target only when the whole body has arrived:
    a failed or stopped download leaves no file behind.

    Threading: startDownload and the destructor on the message thread; run on the
    "WAV Downloader" thread. A new download first stops the running one and waits
    for it to end, so two never write at once.
*/
class WAVDownloader : public juce::Thread
{
public:
    /** options: the limits of each transfer; the product uses the defaults. */
    explicit WAVDownloader (HttpGet::Options options = {});
    ~WAVDownloader() override;

    /** Starts downloading url into folder (created when missing). An empty URL does
        nothing and leaves a running download alone. Message thread. */
    void startDownload (const juce::URL& url, const juce::File& folder);

    /** Asks a running download to stop and waits up to timeoutMs (-1: until it has
        ended) for it. Message thread. */
    bool stopDownload (int timeoutMs);

    /** True once a run has written its whole file into place. */
    bool isFinished() const noexcept { return finished.load(); }

    /** The file the current or last download writes; empty when its URL had no usable name. */
    juce::File getDestination() const;

    /** The cleaned last path segment of url, or an empty string when it has none
        that can name a file. */
    static juce::String fileNameFor (const juce::URL& url);

private:
    void run() override;
    bool transfer (HttpGet& request, pluvex::TemporaryFileWriter& out);

    const HttpGet::Options options;
    juce::CriticalSection lock;
    juce::URL url;
    juce::File destination;
    std::atomic<bool> finished { false };
    StopSignal stop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WAVDownloader)
};
