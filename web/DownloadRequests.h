#pragma once

#include "processor/LifetimeToken.h"

#include <juce_core/juce_core.h>

#include <cstddef>

class PageValue;
class PluvexAudioProcessor;
class WebMessageHandler;

/** The page requests about the download folder and pack synchronisation:
    "Plugin::openFolder", "Plugin::getFilePath", "Plugin::getSyncedFiles",
    "Plugin::queryFileList", "Plugin::syncSounds", "Plugin::syncPack" and
    "Plugin::setAutoSync". WebMessageHandler owns one and registers these in its table.

    The download location is the preference "download_location", read anew by each
    request; page folder texts are joined to its parent, so they name the location's
    own folder first ("/Vorn/Samples/..."). Only paths that stay inside the location,
    as the system resolves them ("..", links), are answered for, listed or shown: any
    other is "not found". Pack-list addresses must be http or https.

    "Plugin::syncPack" sets the handler's syncInProgress until its sync ends; the end
    is reported once, as "Web::syncPackEnd", whichever way it ends: the sync's
    completion, a sync that did not start (another one runs), or a failure.

    Threading: message thread. The reveal of "Plugin::openFolder" and the completion
    of a pack sync are posted to the message thread and do nothing once this object
    has gone or the handler is shutting down.
*/
class DownloadRequests
{
public:
    DownloadRequests (WebMessageHandler& handler, PluvexAudioProcessor& processor);
    ~DownloadRequests();

    void handleOpenFolder (const PageValue& data);
    void handleGetFilePath (const PageValue& data);
    void handleGetSyncedFiles (const PageValue& data);
    void handleQueryFileList (const PageValue& data);
    void handleSyncSounds (const PageValue& data);
    void handleSyncPack (const PageValue& data);
    void handleSetAutoSync (const PageValue& data);

    /** "Plugin::queryFileList" answers for at most this many entries. */
    static constexpr std::size_t maxQueryResults = 500;

    /** "Plugin::getSyncedFiles" lists at most this many names: far more than a
        catalogue's packs hold, and a bound on the event sent back. */
    static constexpr int maxSyncedFiles = 100000;

private:
    juce::File downloadLocation() const;
    void revealInLocation (const juce::String& text);
    void endPackSync (const juce::String& packId, const juce::String& packTitle, const juce::String& packType);
    void sendPackEvent (const char* eventType, const juce::String& packId, const juce::String& packTitle,
                        const juce::String& packType);

    WebMessageHandler& handler;
    PluvexAudioProcessor& processor;
    LifetimeToken lifetime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadRequests)
};
