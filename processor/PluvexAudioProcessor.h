#pragma once

#include "framework/Effect.h"
#include "framework/MeterSource.h"
#include "framework/PluvexPluginProcessor.h"
#include "framework/PresetManager.h"
#include "downloads/CopyFilesThread.h"
#include "downloads/DownloadThread.h"
#include "downloads/WAVDownloader.h"
#include "framework/ParameterManager.h"
#include "framework/Preferences.h"
#include "processor/DecodedSampleCache.h"
#include "processor/LifetimeToken.h"
#include "processor/OnDemandThreadPool.h"
#include "processor/PlaybackRenderer.h"
#if VORN_BRIDGE
 #include "processor/DesktopAppLink.h"
#else
 #include "processor/BridgeLink.h"
 #include "processor/ProcessorWebView.h"
#endif
#include "processor/SampleLoader.h"
#include "processor/SamplePlayer.h"
#include "processor/TimeStretcher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>
#include <unordered_set>

class PageValue;

/** The product's one audio processor.

    It declares the parameters, owns every long-lived object of the native side for
    its whole life, saves and restores the plug-in state, and is the object through
    which the editor, the page requests, the downloads and the Bridge link reach the
    sample engine. Whether it runs inside the standalone program is decided once at
    construction, by whether JUCE's application factory is set.

    Threading: the message thread calls the state, preset, folder and editor
    operations (a host may also save and restore the state on a thread of its own:
    the parameter manager then waits for the message thread, where the state tree's
    other writers run); the audio thread calls prepareToPlay/processBlock and,
    through the parameter manager, the parameter callbacks; the getters marked "any
    thread" may be called from loader, pool and network threads too. The destructor stops the
    loader thread, every pool job, the pack-sync and folder-copy threads and waits until
    they have ended, so no thread of the processor outlives it.

    Built as the Bridge (VORN_BRIDGE), it has no web view and no Bridge-link server:
    it dials the desktop program instead, plays the program's previews while the
    program is connected and has not paused it, and reports its playback back
    (DesktopAppLink). The "is_playing" listener may be called on the audio thread; it
    never waits there.
*/
class PluvexAudioProcessor : public juce::AudioProcessor,
                             public pluvex::PluvexPluginProcessor,
                             public pluvex::MeterSource
#if VORN_BRIDGE
                           , public pluvex::ParameterManager::Listener
#endif
{
public:
    PluvexAudioProcessor();
    ~PluvexAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override; // in web/ProcessorEditorFactory.cpp
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Folders and files of the product. The presets folders are created when asked for. */
    static juce::File getAppDataFolder();
    static juce::File getPresetsFolder();
    static juce::File getUserFolder();
    static juce::File getSettingsFile();
    static juce::File getDefaultDownloadFolder();

    //==============================================================================
    pluvex::ParameterManager& getParameterManager() noexcept override { return parameterManager; }

    /** Saves the current state as a new preset in the user folder, under the name
        cleaned for a file name and numbered when taken. Message thread. */
    void saveUserPreset (const juce::String& presetName) override;

    pluvex::PresetManager& getPresetManager() noexcept { return *presetManager; }

    /** True inside the standalone program. Any thread. */
    bool isStandalone() const noexcept { return standalone; }

    /** The catalogue page's address, set by the editor. Message thread. */
    const juce::URL& getPageURL() const noexcept { return pageURL; }
    void setPageURL (const juce::URL& url) { pageURL = url; }

    /** The URL and id of the sample installed last. Message thread. */
    const juce::URL& getCurrentSampleURL();
    const juce::String& getCurrentMP3Id();

    /** Records the sample installed last in the state tree. Message thread. */
    void setCurrentMP3 (const juce::URL& url, const juce::String& id);

    /** Sets "position" in seconds, limited to the parameter's range (0..1000): a
        negative value counts as 0, one that is not a number changes nothing. Any thread. */
    void setPositionSeconds (double seconds);

    /** Whether the sample's key names a major key, as the page last said. Any thread. */
    std::atomic<bool> sampleKeyIsMajor { true };

    /** Set by the editor while it exists. */
    std::atomic<bool> editorOpen { false };

    /** The device rate given to prepareToPlay. Any thread. */
    double getDeviceSampleRate() const noexcept { return deviceSampleRate.load(); }

    OnDemandThreadPool& getThreadPool() noexcept { return threadPool; }

    /** The preferences over "settings.pref". See pluvex::Preferences for its threads. */
    pluvex::Preferences& getPreferences() noexcept { return preferences; }

    //==============================================================================
    /** Plays a catalogue sample: the current one again restarts it; a cached one is
        installed at once; a pending pre-fetch makes the request wait for nothing;
        anything else is fetched, decoded and resampled to the device rate by the
        processor's loader thread, which installs it when it is still the latest request.
        Every request stops the loads of earlier ones at once. Addresses longer than
        HttpGet::maxUrlLength are refused before anything parses them. A failed load is
        silent: the current sample keeps playing. Message thread. */
    void setNewURLAndPlay (const juce::URL& url, const juce::String& id, double tempo,
                           std::optional<std::pair<double, double>> loop, int keyIndex, double seekSeconds);

    /** True when the URL's samples are cached or being pre-fetched (never for an
        address longer than HttpGet::maxUrlLength). Any thread. */
    bool isCachedOrPending (const juce::URL& url) const;

    /** Queues a pre-fetch of the URL on the pool unless one is pending or the address
        is longer than HttpGet::maxUrlLength. Any thread. */
    void downloadMP3 (const juce::URL& url);

    /** Keeps decoded samples for the URL text, taken over without a copy (at most 60 per
        processor and the process's byte budget; oldest write first out). Any thread. */
    void cacheDecodedSample (const juce::String& urlText, juce::AudioBuffer<float> samples, double sampleRate);

    /** The decoded-sample cache (for tests and benchmarks). Any thread. */
    const DecodedSampleCache& getSampleCache() const noexcept { return sampleCache; }

    /** Loads requested that have not finished or been dropped yet (0 to 2). Any thread. */
    int getNumRunningLoads() const { return sampleLoader.getNumUnfinished(); }

    /** Saves single WAV files into the download folder in the background. Message thread. */
    WAVDownloader& getWAVDownloader() noexcept { return wavDownloader; }

    /** Synchronises packs from the three list addresses into downloadFolder on the
        pack-sync thread, behind its progress window (DownloadThread); the completion is
        posted to the message thread when the work ends. While a sync runs the request
        is dropped: the completion is released without being called, and false says so.
        Message thread. */
    bool startPackSync (const std::string& samplesListURL, const std::string& oneShotsListURL,
                        const std::string& presetsListURL, const juce::File& downloadFolder,
                        const juce::String& packId, const juce::String& packType,
                        std::function<void()> completion);

    /** True while a pack sync runs. Any thread. */
    bool isPackSyncRunning() const;

    /** Copies the old download folder into the new one on the folder-copy thread,
        behind its progress window (CopyFilesThread), and then removes what it copied
        from the old one. While a copy runs the request is dropped and false says so.
        Message thread. */
    bool copyExistingFiles (const juce::File& source, const juce::File& destination);

    /** True while a folder copy runs. Any thread. */
    bool isCopyingFiles() const;

    //==============================================================================
    /** The lock around the current player, the sample tempo and the sample key: block
        processing holds it for each block, the loader while it installs a player. It
        is a spin lock and not re-entrant, so the "WhileLocked" operations expect the
        caller to hold it and never take it themselves. */
    juce::SpinLock& getPlayerLock() noexcept { return playerLock; }

    /** Makes the new player (or none) the current one and hands the replaced player
        back; the caller deletes it after releasing the lock. Player lock held. */
    std::unique_ptr<SamplePlayer> swapPlayerWhileLocked (std::unique_ptr<SamplePlayer> newPlayer) noexcept;

    /** swapPlayerWhileLocked under the player lock. Any thread but the audio thread. */
    std::unique_ptr<SamplePlayer> swapInPlayer (std::unique_ptr<SamplePlayer> newPlayer);

    /** The current player, or nullptr. Player lock held. */
    SamplePlayer* getPlayerWhileLocked() noexcept { return currentPlayer.get(); }

    /** Tempo (BPM, -1 for none) and key index (-1 for none) of the current sample. Player lock held. */
    void setSampleTempoAndKeyWhileLocked (float tempo, int keyIndex) noexcept;

    /** Where host sync wants the player (seconds, 0 when not following). Player lock held. */
    float getFollowedTargetSecondsWhileLocked() const noexcept { return followedTargetSeconds; }

    //==============================================================================
    /** Transport. These forms take the player lock (message thread: page requests,
        Bridge callbacks); the "WhileLocked" forms are for block processing and the
        loader's install step. Each changes "is_playing" or "should_reverse"; the
        locking forms do that after releasing the lock, so parameter listeners may
        ask the processor about the player. Listeners on the audio thread must not.
        Without a current player nothing happens. */
    void startPlayback (bool fromStart);
    void pausePlayback();
    void stopPlayback();
    void setReverse (bool reversed);

    /** Moves the current player's read position (SamplePlayer::seekSeconds). */
    void seekSeconds (double seconds);

    void startPlaybackWhileLocked (bool fromStart) noexcept;
    void pausePlaybackWhileLocked() noexcept;
    void stopPlaybackWhileLocked() noexcept;
    void setReverseWhileLocked (bool reversed) noexcept;

    /** Read under the player lock; 0 or false without a player. Not on the audio thread. */
    bool isLooping();
    bool isPlaying();
    double getSampleLengthSeconds();
    double getPlayPositionSeconds();

    /** The current sample's key index, -1 when it has none. Not on the audio thread. */
    int getSampleKey();

    /** The current sample's tempo in BPM, -1 when it has none, under the player lock.
        The setter changes what live playback stretches from, as a render request that
        names the sample's tempo does. Not on the audio thread. */
    float getSampleTempo();
    void setSampleTempo (float tempo);

    //==============================================================================
    pluvex::Effect& getEffect() noexcept { return effect; }
    TimeStretcher& getTimeStretcher() noexcept { return timeStretcher; }

    /** How blocks reach the player: straight or through the engine (tests, benchmarks). */
    const PlaybackRenderer& getPlaybackRenderer() const noexcept { return renderer; }

#if VORN_BRIDGE
    //==============================================================================
    /** One connection attempt to the desktop program on host, unless connected
        already (then true at once). Waits at most 3000 ms. Message thread. */
    bool connectToHost (const juce::String& host);
    bool connectToDesktopApp() { return connectToHost ("127.0.0.1"); }

    /** Drops the connection to the program; the disconnection callback follows. Message thread. */
    void disconnectFromDesktopApp();

    /** Set between the link's connection and its loss; the program has not paused
        this Bridge. Any thread. */
    bool isConnectedToDesktopApp() const noexcept { return desktopAppConnected.load(); }
    bool isServerActive() const noexcept { return serverActive.load(); }

    /** The link's callbacks. Message thread. */
    void onDesktopAppConnected();
    void onDesktopAppDisconnected();

    /** The program's "server_control": both stop the current playback; a pause keeps
        the output silent until the resume. Message thread. */
    void setServerPaused (bool paused);

    /** Starts (or restarts) and stops the playhead synchronisation thread. Message thread. */
    void startPlayheadSync();
    void stopPlayheadSync();

    /** Sends one report to the program; false when not connected. Sync thread or message thread. */
    bool sendPlayheadSync (const DesktopAppLink::PlayheadReport& report);

    /** The report of the Bridge's own playback now: player position, "bpm", play state.
        Not on the audio thread. */
    DesktopAppLink::PlayheadReport readPlayheadReport();

    /** The listener of "is_playing": wakes the sync thread. Any thread, the audio
        thread included (it never waits). */
    void parameterChanged (const juce::String& id, float value) override;

    /** The link (tests). Message thread. */
    DesktopAppLink* getDesktopAppLink() noexcept { return desktopAppLink.get(); }

#else
    /** While set (routed to the Bridge), blocks run as usual but leave silent. Any thread. */
    std::atomic<bool> routedToBridge { false };

    /** Set while a Bridge plug-in is connected to the Bridge-link server. Any thread. */
    std::atomic<bool> bridgeConnected { false };
    bool isBridgeConnected() const noexcept { return bridgeConnected.load(); }

    /** While routed to a connected Bridge, sends it the Bridge-link message of one
        page request; throws a standard exception when the data lacks what the message
        needs. Virtual so that tests can see what is forwarded. Message thread. */
    virtual void forwardToBridge (const juce::String& requestName, const PageValue& data);

    /** The Bridge-link server, in the standalone program only (the plug-ins have
        none: these then do nothing and report false). Start, stop and the running
        query take the Bridge-link lock. Message thread. */
    bool startIPCServer();
    void stopIPCServer();
    bool isIPCServerRunning() const;
    bool isRoutedToBridge() const noexcept { return routedToBridge.load(); }

    /** The user's routing switch: sets (or clears) the routed flag, then tells a
        connected Bridge and the page. Routing with no Bridge connected leaves the
        output silent until one connects or the user switches back. Message thread. */
    void connectToBridge();
    void disconnectFromBridge();

    /** The link, or nullptr outside the standalone program (tests). Message thread. */
    BridgeLink* getBridgeLink() noexcept { return bridgeLink.get(); }

#endif

    /** Host sync state, for the editor and tests. Any thread. */
    bool isUserPaused() const noexcept { return userPaused.load(); }

    /** True while the calling thread is inside processBlock, holding the player lock.
        Parameter listeners called from there must not reach anything that takes that
        lock; some hosts render on the message thread. Any thread. */
    bool isRenderingOnThisThread() const noexcept { return renderingThread.load() == juce::Thread::getCurrentThreadId(); }
    bool isFollowingHost() const noexcept { return following.load(); }
    float getTempoRatio() const noexcept { return tempoRatio.load(); }
    float getLastEffectiveStretch() const noexcept { return lastEffectiveStretch.load(); }

#if ! VORN_BRIDGE
    //==============================================================================
    /** The catalogue page's web view and its component, shared with the editors so
        the page outlives them. Message thread. */
    ProcessorWebView& getSharedWebView() noexcept { return sharedWebView; }

    /** A new web view with the product's user agent, made the processor's view;
        nothing when none can be made. Message thread. */
    std::shared_ptr<WebView> createWebView() { return sharedWebView.createWebView(); }

    /** Reports whether the processor's view still runs scripts. Message thread. */
    void validateWebViewAsync (std::function<void (bool)> report) { sharedWebView.validateWebViewAsync (std::move (report)); }

#endif

private:
    //==============================================================================
    juce::Array<pluvex::ParameterManager::ParamData> describeParameters();
    void findBlockParameters();
    void updateEffectEnabled() noexcept;
    bool startPlayerWhileLocked (bool fromStart) noexcept;
    bool pausePlayerWhileLocked() noexcept;
    bool stopPlayerWhileLocked() noexcept;
    bool setPlayerReverseWhileLocked (bool reversed) noexcept;
    void setIsPlaying (bool playing) noexcept;
    bool followHostWhileLocked (int numSamples, bool sync, float factor, float& ratio) noexcept;
    void renderPart (juce::AudioBuffer<float>& part) noexcept;

    //==============================================================================
    /** What a play request asked for, kept by its loader until the install. */
    struct PlayRequest
    {
        juce::URL url;
        juce::String id;
        double tempo = 0.0;
        std::optional<std::pair<double, double>> loop;
        int key = -1;
        double seek = 0.0;
        juce::uint64 number = 0;
    };

    void restartCurrentSample (double seek);
    void launchSampleLoad (const PlayRequest& request, double targetSampleRate);
    void loadSample (const PlayRequest& request, double targetSampleRate, StopSignal& stop);
    bool installPlayer (const PlayRequest& request, std::unique_ptr<SamplePlayer>& player);
    void postCurrentMP3();
    void syncCurrentMP3();
    void stopPackSyncAndCopy();

    //==============================================================================
    pluvex::ParameterManager::ParamData power, hostBypass, inputGain, outputGain, isPlayingParam,
        isLoopingParam, position, volume, key, shouldPitchShift, shouldLockKey, shift, shouldTimestretch,
        timestretchFactor, bpm, shouldReverse, userSelectedKey, userSelectedKeyIsMinor, isConnectedToBridge,
        isPitchLinkedToKey, overrideBypassTimestretch;

    float sampleTempo = -1.0f;
    int sampleKey = -1;
    std::atomic<float> tempoRatio { 1.0f };
    std::atomic<float> lastEffectiveStretch { 1.0f };

    // Threads start only when pre-fetch jobs come, and sleep without timed wake-ups
    // after, so an idle instance costs nothing.
    OnDemandThreadPool threadPool { "Pool", 12 };

    DecodedSampleCache sampleCache;
    mutable juce::CriticalSection pendingLock;
    std::unordered_set<juce::String, DecodedSampleCache::Hash> pendingDownloads;

    std::atomic<bool> powerOn { true };
    std::atomic<bool> hostBypassed { false };

    bool started = false;
    juce::int64 expectedHostSamplePosition = 0;

    std::atomic<double> deviceSampleRate { 44100.0 };
    float followedTargetSeconds = 0.0f;
    std::atomic<bool> following { false };

    pluvex::ParameterManager parameterManager;
    std::unique_ptr<pluvex::PresetManager> presetManager;

    // The parameters that block processing and the transport read and set, found once
    // at construction: the audio thread never searches for an id, and never meets an
    // unknown one.
    struct BlockParameters
    {
        pluvex::ParameterManager::Handle isPlaying, key, shouldPitchShift, shouldLockKey, shift,
            shouldTimestretch, timestretchFactor, bpm, shouldReverse, overrideBypassTimestretch;
    } blockParameters;

    /** Whether playback follows the host's tempo: "should_timestretch", and in the
        Bridge not while "override_bypass_timestretch" (a one-shot) is set. The block
        form reads the values block processing sees. */
    bool isFollowingTempo() const;
    bool isFollowingTempoInBlock() const noexcept;
    std::optional<double> applyHostTransportWhileLocked (const juce::AudioPlayHead::PositionInfo& info) noexcept;

    pluvex::Effect effect { *this };
    TimeStretcher timeStretcher;
    PlaybackRenderer renderer { timeStretcher };

    int preparedBlockSize = 512;

    // Starts its watcher thread; the constructor then stores the defaults it needs.
    pluvex::Preferences preferences { getSettingsFile() };

    juce::URL currentSampleURL;
    juce::SpinLock playerLock;
    std::unique_ptr<SamplePlayer> currentPlayer;
    // Counts swaps, so that blocks see every new player: a new player can be given the
    // address of one deleted before, so addresses cannot tell them apart.
    juce::uint64 playerGeneration = 0;
    juce::uint64 previousBlockGeneration = 0;
    // Set under the player lock when the player moves or restarts; the next rendered
    // block resets the engine once, however many causes there were.
    bool engineResetDue = false;

    WAVDownloader wavDownloader;

    // At most one of each, kept until the next one replaces it; the locks guard the
    // pointers while a thread is tested, replaced and launched.
    mutable juce::CriticalSection packSyncLock;
    std::unique_ptr<DownloadThread> packSyncThread;
    mutable juce::CriticalSection copyLock;
    std::unique_ptr<CopyFilesThread> copyThread;

    juce::URL pageURL;
    juce::String currentSampleId;

    std::atomic<bool> userPaused { false };
    std::atomic<juce::Thread::ThreadID> renderingThread { nullptr };
    bool wasUserPaused = false;

    const bool standalone;

    // Every play request gets the next number; a load installs only while its number
    // is still the latest, so the sample chosen last wins.
    std::atomic<juce::uint64> latestRequest { 0 };
    std::atomic<juce::uint64> installedRequest { 0 };

    // The sample installed last, written with the player under the player lock; the
    // message thread takes it over into the current id and URL (syncCurrentMP3) before
    // anything reads those, so no report can name the previous sample.
    juce::String installedSampleId;
    juce::URL installedSampleURL;
    juce::uint64 appliedRequest = 0; // message thread

    // Pool jobs and posted messages check this instead of a weak reference, which is
    // not thread-safe; the destructor revokes it first.
    LifetimeToken lifetime;

    // The one loader thread; the destructor joins it before any member goes.
    SampleLoader sampleLoader;

#if VORN_BRIDGE
    // Read by block processing; written by the link's callbacks.
    std::atomic<bool> desktopAppConnected { false };
    std::atomic<bool> serverActive { false };

    // The client, the request handler and the sync thread; last, so they go first.
    std::unique_ptr<DesktopAppLink> desktopAppLink;
#else
    // The standalone program's Bridge link; stopped first thing in the destructor.
    mutable juce::CriticalSection bridgeLinkLock;
    std::unique_ptr<BridgeLink> bridgeLink;

    // Last, so it goes first: the web-view component still uses the processor as it goes.
    ProcessorWebView sharedWebView { standalone };
#endif

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluvexAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluvexAudioProcessor)
};
