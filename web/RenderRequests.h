#pragma once

#include "processor/LifetimeToken.h"
#include "processor/TimeStretcher.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class PageHost;
class PageValue;
class PluvexAudioProcessor;
class SingleSampleDownloader;
class WebMessageHandler;

/** The page requests that render modified WAV files and drag samples into the host:
    "Plugin::renderModifiedWAV" and "Plugin::dragSample". WebMessageHandler owns one
    and registers both in its table.

    A render request fetches each source that is not in the download folder yet,
    then renders the one WAV file among them with the player's current key, tempo and
    reverse settings (SampleRenderer) into "Processed", under a name that says those
    settings, and starts the drag of the result; a pack of several WAV files is shown
    in the file manager instead, a single file of another kind (a MIDI file) too.
    Progress goes to the page as "Web::onModifiedWAVProgress" and
    "Web::onRenderProgress" ({id, progress}). One render runs at a time; a request
    that comes while one runs is dropped without a word.

    A drag request finds the sample's file in the download folder, renders it first
    when the settings change its sound (on the message thread, under the wait
    cursor, so the drag starts right behind it) and posts one drag of the result, or
    of the file itself when asked for the original. A missing file is reported and
    the request ends. Files are dragged as copies: a move would take them out of the
    user's library.

    Page folder texts are joined to the download location's parent and must begin
    with a separator; only places strictly inside the location are fetched to,
    rendered, found or dragged, as the system resolves them. Sources must be http or
    https addresses; a request takes at most maxSources of them.

    Threading: the requests run on the message thread. The render task runs on a
    thread this object owns, and the fetch it waits for on the downloader's own
    thread. The destructor stops a running fetch and render and joins the task, so
    nothing of a request outlives this object; steps posted to the message thread
    (errors, drags) do nothing once it has gone or the handler is shutting down.
    lastProcessedFile and isRowSample are shared by the task and the requests.
*/
class RenderRequests
{
public:
    RenderRequests (WebMessageHandler& handler, PluvexAudioProcessor& processor, PageHost& component);
    ~RenderRequests();

    void handleRenderModifiedWAV (const PageValue& data);
    void handleDragSample (const PageValue& data);

    //==============================================================================
    /** One source of a render request, as the page sent it. */
    struct RenderSource
    {
        juce::String url;    ///< never empty
        juce::String folder; ///< relative to the download location's parent
        juce::String filename;
    };

    /** The sources of a request's "urls": each object element with a non-empty string
        "url", at most maxSources of them. Throws PageValue::Error for data that is
        not an object. Any thread. */
    static std::vector<RenderSource> resolveSampleSource (const PageValue& data);

    /** Whether a single-file render starts a drag of its result itself. */
    enum class Drag
    {
        asRowSampleSays,
        never
    };

    /** Renders one file into "Processed" (or finds a copy rendered before) when the
        settings change its sound and needsProcessing agrees, and sets the last
        processed file; sends the progress events and, as the row-sample flag says,
        posts a drag. Any thread but the audio thread; blocks until done. */
    void processAndSaveWAV (const juce::File& source, const juce::String& id, bool needsProcessing, Drag drag);

    /** A file of this name, compared ignoring case, anywhere below the location's
        "Samples", "OneShots", "Presets" or "Processed" (in that order); none when
        there is no such file. Any thread. */
    juce::File findExistingFile (const juce::String& fileName) const;

    /** The file of this name in "Processed", which is created when missing; none
        without a download location. Any thread. */
    juce::File getProcessedFile (const juce::String& fileName) const;

    /** The file that the next drag takes: the last one rendered, found or chosen. Any thread. */
    juce::String getLastProcessedFile() const;

    /** True from an accepted render request until its task ends. Any thread. */
    bool isRenderInProgress() const noexcept { return renderInProgress.load(); }

    //==============================================================================
    /** A render request takes at most this many sources: far more than a page sends
        (one sample or one pack), and a bound on the fetches one request can start. */
    static constexpr int maxSources = 64;

    /** The search for an earlier copy looks at most at this many files in all. */
    static constexpr int maxSearchedFiles = 100000;

    /** A pack contributes at most this many WAV files. */
    static constexpr int maxPackFiles = 10000;

private:
    struct RenderRequest
    {
        std::vector<RenderSource> sources;
        juce::String id;
        bool needsProcessing = false;
    };

    void renderModifiedWAVTask (const RenderRequest& request);
    void runRenderTask (const RenderRequest& request);
    std::optional<juce::File> takeSource (const RenderSource& source, const juce::String& id);
    bool fetch (const juce::String& url, const juce::File& target, const juce::String& id);
    juce::Array<juce::File> collectWavFiles (const juce::Array<juce::File>& taken) const;

    juce::File downloadLocation() const;
    std::optional<juce::File> placeInLocation (const juce::String& folder, const juce::String& filename) const;
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file);
    void setLastProcessedFile (const juce::String& path);
    bool stopRequested() const noexcept;

    void sendError (const juce::String& text);
    void postDrag();
    void post (std::function<void()> step);

    WebMessageHandler& handler;
    PluvexAudioProcessor& processor;
    PageHost& component;

    // The product's sample formats; a reader is made under the lock, since the task
    // and a drag may ask at once.
    juce::AudioFormatManager formatManager;
    std::mutex formatLock;

    // Each render makes an engine of its own from this kit: never the playing one, and
    // never one that a render on another thread uses.
    const TimeStretcher::KitFactory offlineKit = TimeStretcher::renderingKit();

    mutable std::mutex lastFileLock;
    juce::String lastProcessedFile;
    std::atomic<bool> isRowSample { false };

    // The fetch the task waits for; the destructor cancels it through this.
    std::mutex downloadLock;
    std::shared_ptr<SingleSampleDownloader> sourceDownload;

    std::atomic<bool> renderInProgress { false };
    std::atomic<bool> stopping { false };
    std::thread renderTask;

    LifetimeToken lifetime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderRequests)
};
