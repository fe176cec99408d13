#pragma once

#include "processor/LifetimeToken.h"
#include "framework/PageValue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace juce
{
class AudioProcessorEditor;
}

class BridgeRequests;
class DownloadRequests;
class PageEventTarget;
class RenderRequests;
class PageHost;
class PluvexAudioProcessor;

/** The native end of the page protocol.

    The catalogue page calls its bound function sendMessageToPlugin with one message
    {eventType, data}; eventType names a request ("Plugin::playMP3"). The handler finds
    the request's handler in its table of 42 requests and runs it with the data. A
    standard exception that escapes a handler is sent back to the page as
    "Web::onError" with the exception's text; a name with no handler as "Unknown
    message type: " and the name. In the standalone program with a Bridge plug-in
    connected, the playback requests are also forwarded to the Bridge once their
    local handler has returned without throwing.

    Page texts are outside input and are bounded before costly work: an address that
    a request takes is refused past PageAddress's limits before anything parses it (each
    request then parses it once), "Plugin::fetchMP3s" acts on at most the first 1000
    entries of its list and 1 MB of their address text, and an unknown request name
    repeated back to the page is cut by EchoedText. The stored key text goes back only
    while it names the key in effect, so it is a few characters at most.

    Events go to the page as window.receiveMessageFromPlugin({eventType, data}) in
    the processor's current web view; while that view has no native window they are
    dropped (see ProcessorViewEventTarget).

    Built as the Bridge (VORN_BRIDGE), the handler has no page: its table holds 33
    requests, which the desktop program's commands reach (bridge/BridgeDesktopLink),
    and whatever a handler would send to a page is built and dropped.

    Threading: message thread, except sendRenderMessage and sendProgressMessage,
    which any thread may call while the handler exists. Sends from other threads are
    posted to the message thread and dropped there if the handler has gone meanwhile.
    Requests that touch the editor (theme, size, zoom), the reload of the page, the
    audio settings dialog and the reply with the plug-in state post that step too; it
    looks the editor or the program's shell up again when it runs, since either may
    have gone in between. The window requests act on the main window that the
    standalone program's shell reports (StandaloneShell), never on a guess.
*/
class WebMessageHandler
{
public:
    /** Runs one request with its data (an absent value when the message had none). */
    using Handler = std::function<void (const PageValue& data)>;

    struct HandlerEntry
    {
        std::string name;
        Handler handler;
    };

#if VORN_BRIDGE
    /** The Bridge's handler: it has no page, so whatever a handler would send to one
        (events, replies, error reports) is built and dropped, and nothing is forwarded.
        Its requests come from the desktop program's commands. */
    explicit WebMessageHandler (PluvexAudioProcessor& processor);
#else
    /** Events go to the processor's current web view. */
    WebMessageHandler (PluvexAudioProcessor& processor, PageHost& component);

    /** Events go to `events` instead (tests give a recording stand-in). */
    WebMessageHandler (PluvexAudioProcessor& processor, PageHost& component,
                       std::shared_ptr<PageEventTarget> events);
#endif

    ~WebMessageHandler();

    //==============================================================================
    /** The page entry: the arguments of one call of sendMessageToPlugin as a JSON
        array. Calls whose first argument is not an object are ignored. Anything thrown
        on the way, of any type, is reported through the component's own sender as
        "Web::onError" with "Error processing message from client: " and its text.
        Returns the JSON of the call's result: empty (null). Message thread. */
    std::string handlePageCall (const std::string& argumentsJSON);

    /** Dispatches one message (an object with "eventType" and "data"). A message
        without a text "eventType" is ignored without a report. Message thread. */
    void handleMessage (const PageValue& message);

    //==============================================================================
    /** Senders through the processor's current view. Message thread. */
    void sendEventToWeb (const juce::String& eventType, const juce::var& data);
    void sendStringEventToWeb (const juce::String& eventType, const juce::String& data);
    void sendError (const juce::String& message);

    /** "Web::onRenderProgress" / "Web::onModifiedWAVProgress" with {id, progress}.
        On the message thread they send at once, from any other thread they post the
        send to it. Any thread. */
    void sendRenderMessage (const juce::String& id, float progress);
    void sendProgressMessage (const juce::String& id, float progress);

    //==============================================================================
    /** True when a Bridge is connected and the request is one of the 14 forwarded
        playback requests. Message thread. */
    bool shouldForwardToBridge (const std::string& name) const;

    /** Hands the request to the processor's Bridge routing, in the standalone program
        only. A failure there is swallowed: the request has already run locally, and
        running it again would play or pre-fetch twice. Message thread. */
    void tryForwardToBridge (const std::string& name, const PageValue& data);

    /** The twelve key names, "A" to "G#". Any thread. */
    static const juce::StringArray& getKeyNames();

    //==============================================================================
    /** A page key text without its minor mark: one trailing "m" goes ("C#m" gives
        "C#"); the text "-1", the page's "no key", gives "C". Any thread. */
    static juce::String normaliseKeyName (const juce::String& key);

    /** The key index (0 "A" to 11 "G#") of a key name, sharp or flat spelling ("Bb"
        is 1), compared exactly; -1 for any other text. Any thread. */
    static int keyNameToIndex (const juce::String& key);

    /** A loop point in seconds from "minutes:seconds:milliseconds", or from
        "hours:minutes:seconds:milliseconds" when the text holds exactly three colons.
        A missing or unreadable part counts as 0, and so does every part after it.
        Any thread. */
    static double parseTimeToSeconds (const juce::String& text);

    //==============================================================================
    /** Asks the user for a folder and calls back with it on the message thread (a
        default-constructed file when cancelled). */
    using FolderChooser = std::function<void (std::function<void (const juce::File&)> chosen)>;

    /** Asks whether to copy the old download folder: 1 yes, 2 no, 0 cancel. */
    using CopyQuestion = std::function<void (std::function<void (int answer)> answered)>;

    /** Replace the system's folder dialog and question box (tests). Message thread. */
    void setFolderChooser (FolderChooser chooser) { chooseFolder = std::move (chooser); }
    void setCopyQuestion (CopyQuestion question) { askToCopy = std::move (question); }

    /** The raw key text of the last "Plugin::setKey". Message thread. */
    const juce::String& getSelectedKeyText() const noexcept { return selectedKeyText; }

#if ! VORN_BRIDGE
    //==============================================================================
    /** The render and drag requests (tests look at their state). Message thread. */
    RenderRequests& getRenderRequests() noexcept { return *renderRequests; }
#endif

    /** Set while a sync started by "Plugin::syncPack" runs (DownloadRequests). Any thread. */
    std::atomic<bool> syncInProgress { false };

    /** Set first thing in the destructor: posted steps and completions that still
        arrive send nothing. Any thread. */
    std::atomic<bool> shuttingDown { false };

protected:
    /** Replaces the handler of a registered request. Only tests of the dispatcher use
        it; otherwise the table does not change after construction. Message thread. */
    void replaceHandler (const std::string& name, Handler handler);

private:
    //==============================================================================
    // Playback requests
    void handlePlayMP3 (const PageValue& data);
    void handlePauseMP3 (const PageValue& data);
    void handleSeek (const PageValue& data);
    void handleSetTranspose (const PageValue& data);
    void handleSetLoop (const PageValue& data);
    void handleSetKey (const PageValue& data);
    void handleSetBPM (const PageValue& data);
    void handleSetTimestretch (const PageValue& data);
    void handleSetPitch (const PageValue& data);
    void handleSetVol (const PageValue& data);
    void handleSetReverse (const PageValue& data);
    void handleSetTonality (const PageValue& data);
    void handleFetchMP3s (const PageValue& data);

    // Window, view and settings requests
    void handleSetDownloadLocation (const juce::File& chosenFolder);
    void handleDownloadWAV (const PageValue& data);
    void handleOpenLink (const PageValue& data);
    void handleSetTheme (const PageValue& data);
    void handleSetDimensions (const PageValue& data);
    void handleOpenAudioSettings (const PageValue& data);
    void handleGetPluginState (const PageValue& data);
    void handleSetResolution (const PageValue& data);
    void handleResizeDelta (const PageValue& data);
    void handleResizeEnd (const PageValue& data);
    void handleBeginDragWindow (const PageValue& data);
    void handleDragWindow (const PageValue& data);
    void handleReloadWebView();

    void launchFolderChooser();
    void setDownloadLocation (const juce::File& folder);
    juce::var buildPluginState();
    juce::String lockedKeyText();
    juce::String sampleKeyText();
    void sendCurrentRenderProgress();
    juce::Component* findStandaloneMainWindow() const;
    static juce::Point<int> resizeEditor (juce::AudioProcessorEditor& editor, juce::Point<int> size);

    //==============================================================================
    void registerHandlers();
    void reportEntryError (const juce::String& text);
    void sendIdAndProgress (const char* eventType, const juce::String& id, float progress);
    void sendIdAndProgressFromAnyThread (const char* eventType, const juce::String& id, float progress);

    std::unordered_map<std::string, Handler> handlers;
    PluvexAudioProcessor& processor;
    PageHost& component;
    std::shared_ptr<PageEventTarget> events;
#if ! VORN_BRIDGE
    std::unique_ptr<BridgeRequests> bridgeRequests;
#endif

    std::unique_ptr<juce::FileChooser> folderChooser;
    FolderChooser chooseFolder;
    CopyQuestion askToCopy;

    juce::Point<int> resizeStartSize;
    juce::String selectedKeyText { "A" };
    bool isDraggingWindow = false;
    juce::Point<int> dragStartWindowPosition;
    juce::Point<int> dragStartScreenPosition;

    // The drag's glitch filter: the last y seen (none before the first drag step) and
    // the far-off reports in a row. Per handler, so no handler counts another's pointer.
    std::optional<int> lastDragY;
    int jumpCount = 0;

    // Guards sends posted from other threads against the handler going first.
    LifetimeToken lifetime;

#if ! VORN_BRIDGE
    // The request groups; last, so they go first. The render requests join their
    // task when they go, while every member they use still exists.
    std::unique_ptr<DownloadRequests> downloadRequests;
    std::unique_ptr<RenderRequests> renderRequests;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebMessageHandler)
};
