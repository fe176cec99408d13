#include "web/RenderRequests.h"

#include "downloads/CatalogueNames.h"
#include "downloads/ContainedPath.h"
#include "downloads/HttpGet.h"
#include "downloads/SingleSampleDownloader.h"
#include "framework/DisplayPresence.h"
#include "framework/PageValue.h"
#include "framework/TextToNumber.h"
#include "platform/FileRevealer.h"
#include "platform/SampleFormats.h"
#include "processor/Constants.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/EchoedText.h"
#include "web/PageAddress.h"
#include "web/PageHost.h"
#include "web/RenderSettings.h"
#include "web/SampleRenderer.h"
#include "web/WebMessageHandler.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <stdexcept>

namespace
{
const char* const searchedFolders[] = { "Samples", "OneShots", "Presets", "Processed" };

juce::String stringOrEmpty (const PageValue& value)
{
    const auto& text = value.getStringOrEmpty();
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

bool boolOrFalse (const PageValue& value)
{
    return value.isBool() && value.getBool();
}

/** The page's tempo text as a number; -1 when it holds none the player can use. */
float tempoFromText (const std::string& text)
{
    try
    {
        const auto tempo = TextToNumber::toFloat (text);
        return std::isfinite (tempo) ? tempo : -1.0f;
    }
    catch (const std::exception&)
    {
        return -1.0f;
    }
}

bool isOnMessageThread()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}

/** The wait cursor while the message thread renders; only where there is a display. */
struct ScopedWaitCursor
{
    ScopedWaitCursor() : shown (pluvex::hasDisplay())
    {
        if (shown)
            juce::MouseCursor::showWaitCursor();
    }

    ~ScopedWaitCursor()
    {
        if (shown)
            juce::MouseCursor::hideWaitCursor();
    }

    const bool shown;
};
} // namespace

//==============================================================================
RenderRequests::RenderRequests (WebMessageHandler& h, PluvexAudioProcessor& p, PageHost& c)
    : handler (h), processor (p), component (c)
{
    SampleFormats::registerAll (formatManager);
}

RenderRequests::~RenderRequests()
{
    lifetime.revoke();
    stopping = true;

    {
        // A fetch blocked on a slow server ends at once; the render stops at its next piece.
        const std::lock_guard<std::mutex> lock (downloadLock);

        if (sourceDownload != nullptr)
            sourceDownload->cancel();
    }

    if (renderTask.joinable())
        renderTask.join();
}

bool RenderRequests::stopRequested() const noexcept
{
    return stopping.load() || handler.shuttingDown.load();
}

//==============================================================================
std::vector<RenderRequests::RenderSource> RenderRequests::resolveSampleSource (const PageValue& data)
{
    std::vector<RenderSource> sources;
    const auto& urls = data["urls"];

    if (! urls.isArray())
        return sources;

    for (std::size_t i = 0; i < urls.size() && sources.size() < (std::size_t) maxSources; ++i)
    {
        const auto& element = urls.element (i);

        if (! element.isObject() || ! element["url"].isString() || element["url"].getString().empty())
            continue;

        sources.push_back ({ stringOrEmpty (element["url"]), stringOrEmpty (element["folder"]),
                             stringOrEmpty (element["filename"]) });
    }

    return sources;
}

void RenderRequests::handleRenderModifiedWAV (const PageValue& data)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (renderInProgress.exchange (true))
        return;

    try
    {
        RenderRequest request;
        request.sources = resolveSampleSource (data);

        if (request.sources.empty())
        {
            renderInProgress = false;
            handler.sendError ("No valid URLs found");
            return;
        }

        request.id = EchoedText::fromUTF8 (data["id"].getStringOrEmpty());
        request.needsProcessing = RenderSettings::read (processor).needsProcessing();

        // The page names the sample's tempo; live playback stretches from it as well.
        processor.setSampleTempo (tempoFromText (data["bpm"].getStringOrEmpty()));

        // The previous task has ended (it cleared the flag on its way out).
        if (renderTask.joinable())
            renderTask.join();

        renderTask = std::thread ([this, request = std::move (request)] { renderModifiedWAVTask (request); });
    }
    catch (const std::exception& e)
    {
        renderInProgress = false;
        handler.sendError (juce::String::fromUTF8 (e.what()));
    }
}

//==============================================================================
void RenderRequests::renderModifiedWAVTask (const RenderRequest& request)
{
    try
    {
        runRenderTask (request);
    }
    catch (...)
    {
        // Nothing to report: the page's progress simply ends.
    }

    renderInProgress = false;
}

void RenderRequests::runRenderTask (const RenderRequest& request)
{
    const auto& id = request.id;
    juce::Array<juce::File> taken;

    for (const auto& source : request.sources)
    {
        if (stopRequested())
            return;

        if (const auto file = takeSource (source, id))
            taken.add (*file);
    }

    if (stopRequested())
        return;

    const auto wavs = collectWavFiles (taken);

    if (wavs.isEmpty() && taken.size() == 1 && taken[0].getFileExtension() != ".wav")
    {
        // A MIDI file, say: shown, not rendered.
        handler.sendProgressMessage (id, 0.0f);
        handler.sendProgressMessage (id, 100.0f);
        setLastProcessedFile (taken[0].getFullPathName());

        if (taken[0].existsAsFile())
            FileRevealer::reveal (taken[0]);
    }
    else if (wavs.isEmpty())
    {
        handler.sendProgressMessage (id, 100.0f);
        handler.sendRenderMessage (id, 100.0f);
    }
    else if (wavs.size() == 1)
    {
        handler.sendProgressMessage (id, 0.0f);
        processAndSaveWAV (wavs[0], id, request.needsProcessing, Drag::asRowSampleSays);
    }
    else
    {
        // An unpacked pack: its folder is shown, nothing is rendered or dragged.
        handler.sendProgressMessage (id, 0.0f);
        handler.sendRenderMessage (id, 0.0f);
        handler.sendProgressMessage (id, 100.0f);
        handler.sendRenderMessage (id, 100.0f);
        setLastProcessedFile (wavs[0].getFullPathName());

        if (const auto folder = wavs[0].getParentDirectory(); folder.isDirectory())
            FileRevealer::reveal (folder);
    }
}

std::optional<juce::File> RenderRequests::takeSource (const RenderSource& source, const juce::String& id)
{
    const auto target = placeInLocation (source.folder, source.filename);

    if (target.has_value() && target->existsAsFile())
        return target;

    if (! target.has_value() || ! fetch (source.url, *target, id))
    {
        handler.sendProgressMessage (id, -1.0f);
        return std::nullopt;
    }

    return target;
}

bool RenderRequests::fetch (const juce::String& url, const juce::File& target, const juce::String& id)
{
    const auto address = PageAddress::toURL (url.toStdString());

    if (! address.has_value() || ! HttpGet::isAllowed (*address))
        return false;

    handler.sendProgressMessage (id, 0.0f);

    // Sent only when the whole percentage changes: a large file reports every few KB.
    auto lastPercent = std::make_shared<int> (-1);

    auto downloader = std::make_shared<SingleSampleDownloader> (
        url, target.getParentDirectory().getFullPathName(), target.getFileName(),
        [this, id, lastPercent] (float percent)
        {
            const auto whole = (int) juce::jlimit (0.0f, 100.0f, percent);

            if (whole != *lastPercent)
            {
                *lastPercent = whole;
                handler.sendProgressMessage (id, (float) whole);
            }
        },
        [this] { return stopRequested(); });

    // The downloader cleans the names again: it must land exactly on the checked place.
    if (downloader->getTarget() != target)
        return false;

    {
        const std::lock_guard<std::mutex> lock (downloadLock);

        if (stopRequested())
            return false;

        sourceDownload = downloader;
    }

    bool fetched = false;

    try
    {
        fetched = downloader->downloadSampleAsync().get();
    }
    catch (const std::exception&)
    {
        fetched = false;
    }

    // Released here, so its thread is joined by the task and not by whoever cancels it.
    {
        const std::lock_guard<std::mutex> lock (downloadLock);
        sourceDownload.reset();
    }

    // A fetched archive is gone once unpacked; its folder holds what it held.
    return fetched;
}

juce::Array<juce::File> RenderRequests::collectWavFiles (const juce::Array<juce::File>& taken) const
{
    const auto location = downloadLocation();
    juce::Array<juce::File> wavs;

    for (const auto& file : taken)
    {
        if (file.getFileExtension() == ".wav")
        {
            if (file.existsAsFile())
                wavs.add (file);
        }
        else if (file.getFileExtension() == ".zip")
        {
            // The WAV files that the pack unpacked beside itself, in any letter case.
            for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*",
                                                                     juce::File::findFiles,
                                                                     juce::File::FollowSymlinks::no))
            {
                if (wavs.size() >= maxPackFiles)
                    break;

                const auto& found = entry.getFile();

                if (found.getFileExtension().equalsIgnoreCase (".wav") && ContainedPath::isStrictlyInside (location, found))
                    wavs.add (found);
            }
        }
    }

    return wavs;
}

//==============================================================================
void RenderRequests::processAndSaveWAV (const juce::File& source, const juce::String& id, bool needsProcessing, Drag drag)
{
    const auto settings = RenderSettings::read (processor);

    if (! (needsProcessing && settings.needsProcessing()))
    {
        setLastProcessedFile (source.getFullPathName());
        handler.sendProgressMessage (id, 100.0f);
        handler.sendRenderMessage (id, 100.0f);

        if (drag == Drag::asRowSampleSays && isRowSample.load())
            postDrag();

        return;
    }

    handler.sendRenderMessage (id, 0.0f);
    const auto name = settings.processedFileName (source.getFileName());

    if (const auto copy = findExistingFile (name); copy.existsAsFile())
    {
        setLastProcessedFile (copy.getFullPathName());
        handler.sendRenderMessage (id, 100.0f);
        return;
    }

    const auto target = getProcessedFile (name);

    const auto fail = [this, &id] (const char* error)
    {
        if (error != nullptr)
            sendError (error);

        handler.sendProgressMessage (id, -1.0f);
        handler.sendRenderMessage (id, 0.0f);
    };

    if (! source.existsAsFile())
        return fail (nullptr);

    auto reader = createReader (source);

    if (reader == nullptr)
        return fail ("Failed to create format reader");

    const auto result = SampleRenderer::render (*reader, source.getSize(), target, settings, offlineKit,
                                                [this] { return stopRequested(); });
    reader.reset();

    switch (result)
    {
        case SampleRenderer::Result::stopped:
            return;

        case SampleRenderer::Result::sourceRefused:
            return fail ("Failed to create format reader");

        case SampleRenderer::Result::renderRefused:
        case SampleRenderer::Result::writeFailed:
            return fail ("Failed to save processed WAV file");

        case SampleRenderer::Result::written:
            break;
    }

    setLastProcessedFile ((target.existsAsFile() ? target : source).getFullPathName());
    handler.sendProgressMessage (id, 100.0f);
    handler.sendRenderMessage (id, 100.0f);

    if (drag == Drag::asRowSampleSays && ! isRowSample.load())
        postDrag();
}

std::unique_ptr<juce::AudioFormatReader> RenderRequests::createReader (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (formatLock);
    return std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (file));
}

juce::File RenderRequests::findExistingFile (const juce::String& fileName) const
{
    const auto location = downloadLocation();

    if (location == juce::File())
        return {};

    int searched = 0;

    for (const auto* name : searchedFolders)
    {
        const auto folder = location.getChildFile (name);

        // A folder that is a link to elsewhere is not the library's.
        if (! folder.isDirectory() || ! ContainedPath::isStrictlyInside (location, folder))
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                 juce::File::FollowSymlinks::no))
        {
            if (++searched > maxSearchedFiles)
                return {};

            const auto& file = entry.getFile();

            if (file.getFileName().equalsIgnoreCase (fileName) && ContainedPath::isStrictlyInside (location, file))
                return file;
        }
    }

    return {};
}

juce::File RenderRequests::getProcessedFile (const juce::String& fileName) const
{
    const auto location = downloadLocation();

    if (location == juce::File())
        return {};

    const auto folder = location.getChildFile ("Processed");

    // A failure to create it shows when the file cannot be written.
    if (! folder.isDirectory())
        folder.createDirectory();

    const auto file = folder.getChildFile (fileName);
    return ContainedPath::isStrictlyInside (location, folder) && file.getParentDirectory() == folder ? file : juce::File();
}

//==============================================================================
void RenderRequests::handleDragSample (const PageValue& data)
{
    JUCE_ASSERT_MESSAGE_THREAD

    try
    {
        isRowSample = false;
        isRowSample = boolOrFalse (data["isRowSample"]);
        const auto useOriginal = boolOrFalse (data["useOriginal"]);
        const auto id = EchoedText::fromUTF8 (data["id"].getStringOrEmpty());
        const auto folder = stringOrEmpty (data["folder"]);
        const auto filename = stringOrEmpty (data["filename"]);

        handler.sendRenderMessage (id, 0.0f);

        // Without a folder and a name the drag takes the file of the last render or drag.
        if (folder.isNotEmpty() && filename.isNotEmpty())
        {
            const auto path = placeInLocation (folder, filename);

            if (! path.has_value() || ! path->existsAsFile())
                return handler.sendError ("File to drag does not exist");

            if (isRowSample.load())
            {
                setLastProcessedFile (path->getFullPathName());
            }
            else if (! useOriginal && RenderSettings::read (processor).needsProcessing())
            {
                const ScopedWaitCursor waitCursor;

                // A render that fails leaves the file itself to drag, not the file of
                // an earlier render; one that succeeds names its result.
                setLastProcessedFile (path->getFullPathName());

                // The drag below is the only one: the render posts none of its own.
                processAndSaveWAV (*path, id, true, Drag::never);
                handler.sendProgressMessage (id, 100.0f);
                handler.sendRenderMessage (id, 100.0f);
            }
            else
            {
                setLastProcessedFile (path->getFullPathName());
                handler.sendProgressMessage (id, 100.0f);
                handler.sendRenderMessage (id, 100.0f);
            }

            // A result that has gone since leaves the file itself to drag.
            if (! juce::File (getLastProcessedFile()).existsAsFile())
                setLastProcessedFile (path->getFullPathName());
        }

        const auto last = getLastProcessedFile();

        if (last.isEmpty() || ! juce::File::isAbsolutePath (last) || ! juce::File (last).existsAsFile())
            return handler.sendError ("File to drag does not exist");

        postDrag();
    }
    catch (const std::exception&)
    {
        // Data that is not an object, or anything else: the request ends without a drag.
    }
}

//==============================================================================
juce::File RenderRequests::downloadLocation() const
{
    const auto text = processor.getPreferences().getValue (vorn::downloadLocationKey).toString();

    // A relative path would be wherever the host's working folder happens to be.
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return {};

    return juce::File (text);
}

std::optional<juce::File> RenderRequests::placeInLocation (const juce::String& folder, const juce::String& filename) const
{
    const auto location = downloadLocation();
    const auto cleanedFolder = CatalogueNames::legalPathName (folder);
    const auto cleanedName = CatalogueNames::legalFileName (filename);

    // Page folder texts begin with a separator and are joined to the parent as they
    // are: one without it would name something beside the location.
    if (location == juce::File() || cleanedName.isEmpty()
        || ! (cleanedFolder.startsWithChar ('/') || cleanedFolder.startsWithChar ('\\')))
        return std::nullopt;

    const auto place = ContainedPath::resolve (location, location.getParentDirectory(), cleanedFolder, cleanedName);

    if (! place.has_value() || ! ContainedPath::isStrictlyInside (location, *place) || place->isDirectory())
        return std::nullopt;

    return place;
}

void RenderRequests::setLastProcessedFile (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (lastFileLock);
    lastProcessedFile = path;
}

juce::String RenderRequests::getLastProcessedFile() const
{
    const std::lock_guard<std::mutex> lock (lastFileLock);
    return lastProcessedFile;
}

//==============================================================================
void RenderRequests::sendError (const juce::String& text)
{
    if (isOnMessageThread())
        return handler.sendError (text);

    post ([this, text] { handler.sendError (text); });
}

void RenderRequests::postDrag()
{
    // The file is the last one when the step runs: a render that ends in between
    // changes what is dragged.
    post ([this]
    {
        const juce::File file (getLastProcessedFile());

        if (file.existsAsFile())
            component.simulateDragAndDrop (file.getFullPathName());
    });
}

void RenderRequests::post (std::function<void()> step)
{
    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), step = std::move (step)]
    {
        if (const auto scope = alive.enter(); scope && ! handler.shuttingDown.load())
            step();
    });
}
