#include "downloads/WAVDownloader.h"

#include "framework/TemporaryFileWriter.h"

WAVDownloader::WAVDownloader (HttpGet::Options transferOptions)
    : juce::Thread ("WAV Downloader"), options (transferOptions)
{
    addListener (&stop);
}

WAVDownloader::~WAVDownloader()
{
    // The stop wakes a blocked transfer, so this wait ends because the run ended; a
    // bounded wait would leave the thread running inside a module being unloaded.
    stopDownload (-1);
    removeListener (&stop);
}

juce::String WAVDownloader::fileNameFor (const juce::URL& url)
{
    const auto path = url.getSubPath (false).upToFirstOccurrenceOf ("#", false, false);
    const auto name = juce::File::createLegalFileName (path.fromLastOccurrenceOf ("/", false, false)).trim();

    if (name.isEmpty() || name == "." || name == "..")
        return {};

    return name;
}

bool WAVDownloader::stopDownload (int timeoutMs)
{
    // The stop signal wakes a blocked transfer, so the thread ends promptly instead of
    // being killed while it holds the network library's locks.
    signalThreadShouldExit();
    return waitForThreadToExit (timeoutMs);
}

void WAVDownloader::startDownload (const juce::URL& newURL, const juce::File& folder)
{
    if (newURL.toString (true).isEmpty())
        return;

    finished = false;
    stopDownload (-1);

    const auto name = fileNameFor (newURL);
    {
        const juce::ScopedLock sl (lock);
        url = newURL;
        const auto candidate = folder.getChildFile (name);
        destination = name.isNotEmpty() && candidate.isAChildOf (folder) ? candidate : juce::File();
    }

    stop.reset();
    startThread();
}

juce::File WAVDownloader::getDestination() const
{
    const juce::ScopedLock sl (lock);
    return destination;
}

void WAVDownloader::run()
{
    juce::URL source;
    juce::File target;
    {
        const juce::ScopedLock sl (lock);
        source = url;
        target = destination;
    }

    // A name that would leave the folder never reaches the disk.
    if (target == juce::File() || ! HttpGet::isAllowed (source))
        return;

    const auto folder = target.getParentDirectory();

    if (! folder.createDirectory())
        return;

    HttpGet request (source, stop, options);

    if (! request.open() || request.getStatusCode() != 200 || threadShouldExit())
        return;

    // The temporary file is deleted with the writer unless it replaced the target.
    pluvex::TemporaryFileWriter writer (target, pluvex::TemporaryFileWriter::Sync::bySystem, 16384);

    if (writer.openedOk() && transfer (request, writer) && ! threadShouldExit() && writer.commit())
        finished = true;
}

bool WAVDownloader::transfer (HttpGet& request, pluvex::TemporaryFileWriter& out)
{
    juce::HeapBlock<char> piece (8192);

    while (! request.isExhausted() && ! threadShouldExit())
    {
        const auto n = request.read (piece.get(), 8192);

        if (n < 1)
            break;

        if (! out.write (piece.get(), (size_t) n))
            return false;
    }

    return request.receivedCompleteBody() && ! threadShouldExit();
}
