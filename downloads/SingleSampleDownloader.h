#pragma once

#include "downloads/HttpGet.h"
#include "downloads/StopSignal.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <future>
#include <thread>

namespace pluvex
{
class TemporaryFileWriter;
}

/** Fetches one catalogue file (a sample, a MIDI file or a zip archive) into a folder
    of the download location, in the background.

    The body goes to "<name without extension>.tmp" beside the target (emptied first,
    should an interrupted run have left one) and is moved onto the target only when
    it arrived whole: with status 200, no transfer error, and the announced length
    when the server announced one. A ".zip" is then unpacked into its folder
    (ZipExtractor) and the folder is shown in the file manager; a ".mid" is shown
    itself. Every failure, and a cancel, deletes the temporary file.

    The folder text must name an absolute folder and the cleaned file name must stay
    inside it; anything else fails before a request is made.

    Threading: construct, start and destroy on one thread (any but the audio thread);
    the download runs on a thread of the object's own, which also calls the progress
    callback and the cancel query. cancel() may be called from any thread and ends a
    blocked transfer at once. The destructor cancels a running download and waits
    until its thread has ended, so nothing of it outlives the object.
*/
class SingleSampleDownloader
{
public:
    using Progress = std::function<void (float percent)>;
    using CancelQuery = std::function<bool()>;

    SingleSampleDownloader (juce::String url, juce::String folder, juce::String fileName,
                            Progress progress, CancelQuery cancelQuery, HttpGet::Options options = {});
    ~SingleSampleDownloader();

    /** Starts the download: true when the file was fetched now, false when it already
        existed, or the download failed or was cancelled. Only the first call starts
        one; later calls answer false at once. */
    std::future<bool> downloadSampleAsync();

    /** Stops the download at once; it answers false. Any thread. */
    void cancel();

    /** Where the file goes (nothing when the folder or name cannot be used). */
    juce::File getTarget() const;

    /** The temporary file beside the target. */
    juce::File getTemporaryFile() const;

private:
    bool download();
    bool transfer (HttpGet& request, pluvex::TemporaryFileWriter& writer);
    bool cancelled() const;
    void report (float percent) const;

    const juce::String url, folder, fileName;
    const Progress progress;
    const CancelQuery cancelQuery;
    const HttpGet::Options options;

    StopSignal stop;
    std::thread task;
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleSampleDownloader)
};
