#include "downloads/SingleSampleDownloader.h"

#include "downloads/CatalogueNames.h"
#include "downloads/ContainedPath.h"
#include "downloads/ZipExtractor.h"
#include "framework/TemporaryFileWriter.h"
#include "platform/FileRevealer.h"

namespace
{
constexpr int blockBytes = 8192;

juce::File folderFor (const juce::String& folderText)
{
    const auto cleaned = CatalogueNames::legalPathName (folderText);

    // A relative folder would be wherever the host's working folder happens to be.
    if (cleaned.isEmpty() || ! juce::File::isAbsolutePath (cleaned))
        return {};

    return juce::File (cleaned);
}
} // namespace

SingleSampleDownloader::SingleSampleDownloader (juce::String u, juce::String f, juce::String n, Progress p,
                                                CancelQuery c, HttpGet::Options o)
    : url (std::move (u)), folder (std::move (f)), fileName (std::move (n)), progress (std::move (p)),
      cancelQuery (std::move (c)), options (o)
{
}

SingleSampleDownloader::~SingleSampleDownloader()
{
    // The stop wakes a blocked transfer, so the join ends because the download did.
    stop.requestStop();

    if (task.joinable())
        task.join();
}

std::future<bool> SingleSampleDownloader::downloadSampleAsync()
{
    std::promise<bool> promise;
    auto answer = promise.get_future();

    if (started)
    {
        promise.set_value (false);
        return answer;
    }

    started = true;
    task = std::thread ([this, promise = std::move (promise)]() mutable
    {
        bool fetched = false;

        try
        {
            fetched = download();
        }
        catch (...)
        {
            // Out of memory or a failing callback: the download failed.
        }

        promise.set_value (fetched);
    });

    return answer;
}

void SingleSampleDownloader::cancel()
{
    stop.requestStop();
}

juce::File SingleSampleDownloader::getTarget() const
{
    const auto directory = folderFor (folder);
    const auto name = CatalogueNames::legalFileName (fileName);

    if (directory == juce::File() || name.isEmpty())
        return {};

    // The cleaned name holds no separator; only "." and ".." could still leave the folder.
    const auto target = directory.getChildFile (name);
    return ContainedPath::isStrictlyInside (directory, target) && target.getParentDirectory() == directory ? target : juce::File();
}

juce::File SingleSampleDownloader::getTemporaryFile() const
{
    const auto target = getTarget();

    if (target == juce::File())
        return {};

    auto temporary = target.getSiblingFile (target.getFileNameWithoutExtension() + ".tmp");
    return temporary == target ? target.getSiblingFile (target.getFileName() + ".tmp") : temporary;
}

bool SingleSampleDownloader::cancelled() const
{
    return stop.isStopRequested() || (cancelQuery != nullptr && cancelQuery());
}

void SingleSampleDownloader::report (float percent) const
{
    if (progress != nullptr)
        progress (percent);
}

bool SingleSampleDownloader::download()
{
    const juce::URL address (url);

    if (url.isEmpty() || cancelled() || ! HttpGet::isAllowed (address))
        return false;

    const auto target = getTarget();

    if (target == juce::File())
        return false;

    const auto directory = target.getParentDirectory();

    if (! directory.isDirectory() && directory.createDirectory().failed())
        return false;

    if (target.existsAsFile())
    {
        report (100.0f);
        return false;
    }

    HttpGet request (address, stop, options);

    if (! request.open() || request.getStatusCode() != 200)
        return false;

    // Deleted by the writer on every way out but a complete transfer.
    pluvex::TemporaryFileWriter writer (target, getTemporaryFile(), pluvex::TemporaryFileWriter::Sync::bySystem);

    if (! writer.openedOk() || ! transfer (request, writer))
        return false;

    const auto total = request.getTotalLength();

    if (! writer.commit (total >= 0 ? total : -1))
        return false;

    const auto extension = target.getFileExtension().toLowerCase();

    if (extension == ".zip")
    {
        // The archive is gone once unpacked: its folder is what there is to show. Only
        // the object's own stop cuts the unpacking short, so its destructor never
        // waits for a whole archive.
        ZipExtractor::extractZip (target, directory, [this] { return stop.isStopRequested(); });
        FileRevealer::reveal (target.existsAsFile() ? target : directory);
    }
    else if (extension == ".mid")
    {
        FileRevealer::reveal (target);
    }

    report (100.0f);
    return true;
}

bool SingleSampleDownloader::transfer (HttpGet& request, pluvex::TemporaryFileWriter& writer)
{
    const auto total = request.getTotalLength();
    juce::HeapBlock<char> block (blockBytes);

    while (! request.isExhausted())
    {
        if (cancelled())
            return false;

        const auto n = request.read (block.get(), blockBytes);

        if (n <= 0)
            break;

        if (! writer.write (block.get(), (size_t) n))
            return false;

        if (total > 0)
            report ((float) ((double) writer.getBytesWritten() / (double) total * 100.0));
    }

    // A body without an announced length is whole when the transfer ended cleanly.
    return ! cancelled() && request.receivedCompleteBody();
}
