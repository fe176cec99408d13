#include "framework/CatalogueAddress.h"
#include "processor/Constants.h"
#include "processor/PluvexAudioProcessor.h"
#include "processor/SamplePlayer.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/FakeDesktopTools.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WebViewTestSupport.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "web/WebGUIComponent.h"
#include "web/WebMessageHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace webview_test;

namespace
{
/** The demo catalogue as scripts/run serves it: demo/serve.py on a free port, its
    samples made in the test's own home. */
class DemoServer
{
public:
    explicit DemoServer (const juce::File& samples)
    {
        const juce::StringArray command { "/usr/bin/python3", "-u",
                                          juce::File (VORN_SOURCE_DIR).getChildFile ("demo/serve.py").getFullPathName(),
                                          "0", "--samples", samples.getFullPathName() };

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return;

        // The first line is the page's address; reading ends with it or with the server.
        juce::String line;
        char c = 0;

        while (line.length() < 200 && process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;

        if (line.startsWith ("http://127.0.0.1:"))
            address = line.trim();
    }

    ~DemoServer()
    {
        if (process.isRunning())
            process.kill();
    }

    juce::String address; // of index.html; empty when the server did not start

    juce::String url (const juce::String& path) const { return address.upToLastOccurrenceOf ("/", true, false) + path; }

private:
    juce::ChildProcess process;
};

juce::String quoted (const juce::String& text) { return juce::JSON::toString (text); }

class DemoCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_SKIP_WITHOUT_DISPLAY();

        server = std::make_unique<DemoServer> (TestEnvironment::home().getChildFile ("demo-samples"));
        ASSERT_TRUE (server->address.isNotEmpty()) << "demo/serve.py did not start";
        CatalogueAddress::chooseForTesting (server->address.toRawUTF8());

        processor = std::make_unique<PluvexAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
        downloads = TestEnvironment::home().getChildFile ("Documents/Vorn");
        processor->getPreferences().setValue (vorn::downloadLocationKey, downloads.getFullPathName());

        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::DocumentWindow> ("Vorn", juce::Colours::black, 0);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);

        auto* productEditor = dynamic_cast<PluvexAudioProcessorEditor*> (editor.get());
        ASSERT_NE (productEditor, nullptr);
        component = productEditor->getWebGUIComponent();
        ASSERT_NE (component, nullptr);

        // The folder dialog and the copy question answer as a user would.
        auto& handler = component->getMessageHandler();
        chosenFolder = TestEnvironment::home().getChildFile ("Music");
        handler.setFolderChooser ([this] (auto chosen) { chosen (chosenFolder); });
        handler.setCopyQuestion ([] (auto answered) { answered (2); });
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->clearContentComponent();

        window.reset();

        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
        component.reset();
        processor.reset();
        server.reset();
        CatalogueAddress::chooseForTesting (catalogueServer().url ("/catalogue").toRawUTF8());
    }

    WebView& view() { return *component->getWebView(); }

    /** The page's answer to a script, as JSON; "(no answer)" when there was none. */
    std::string ask (const std::string& script)
    {
        const auto e = evaluate (view(), script);
        return e && e->error.empty() ? e->result : "(no answer)";
    }

    /** Whether an event of the type, whose data `e.data` makes `holds` true, came in
        since the page had `from` events. */
    bool waitForEvent (int from, const char* type, const std::string& holds = "true", int timeoutMs = 10000)
    {
        return waitForValue (view(), "window.demo.events.slice (" + std::to_string (from)
                                       + ").some (e => e.eventType === '" + type + "' && (" + holds + "))",
                             "true", timeoutMs);
    }

    float value (const char* id) { return processor->getParameterManager().getValue (id); }

    std::pair<double, double> loopPoints()
    {
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        const auto* player = processor->getPlayerWhileLocked();
        return player != nullptr ? player->getLoopPoints() : std::make_pair (0.0, 0.0);
    }

    juce::var preference (const char* key) { return processor->getPreferences().getValue (key); }

    std::unique_ptr<DemoServer> server;
    std::unique_ptr<PluvexAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::shared_ptr<WebGUIComponent> component;
    juce::File downloads, chosenFolder;
};

/** One control of the page: what the user does, the request it must send, and how
    the product's answer shows (an event to the page, or a change in the product). */
struct Control
{
    const char* name;
    std::string action;     // the user's step, as a script in the page
    const char* request;    // the request the page must send
    const char* answer;     // the event the product answers with; nullptr when none
    std::function<bool()> done = [] { return true; };
    std::string answerHolds = "true"; // of the answer's data, e.data
};

std::string click (const char* id) { return "document.getElementById ('" + std::string (id) + "').click ()"; }

std::string setThen (const char* id, const char* value, const char* then)
{
    return "document.getElementById ('" + std::string (id) + "').value = '" + value + "'; " + then;
}
} // namespace

// Every control of the demo catalogue, in the real web view of the plug-in's editor:
// each sends its request, and the product answers as it does for any catalogue page,
// with no error on the way.
TEST_F (DemoCatalogue, EachControlSendsItsRequestAndGetsTheProductsAnswer)
{
    ASSERT_TRUE (runUntil ([this] { return component->getWebView() != nullptr; }));

    // Loaded with its sample list, and greeted: the page is inside the product.
    ASSERT_TRUE (waitForValue (view(), "document.body.dataset.ready === 'true' && window.demo.samples.length", "6", 20000));
    ASSERT_TRUE (waitForEvent (0, "Web::init"));
    ASSERT_TRUE (waitForEvent (0, "Web::onPluginState"));

    FakeDesktopTools desktop;
    const auto wavURL = server->url ("samples/arp-loop-c-120.wav");
    const auto processed = downloads.getChildFile ("Processed/arp-loop-c-120.wav");
    const auto chosen = chosenFolder.getChildFile ("Vorn");
    const auto pack = chosen.getChildFile ("Samples/Vorn Demo Pack");
    const auto packOneShots = chosen.getChildFile ("OneShots/Vorn Demo Pack");
    auto& state = processor->getParameterManager().getState();

    const auto playing = [this] { return processor->isPlaying(); };

    const Control controls[] = {
        { "play a WAV loop", click ("play-demo-arp-c-120-wav"), "Plugin::playMP3", "Web::onStart",
          [this] { return processor->getCurrentMP3Id() == "demo-arp-c-120-wav"; } },
        { "stop", click ("stop"), "Plugin::stopMP3", nullptr, [&] { return ! playing(); } },
        { "play an MP3 loop", click ("play-demo-bass-am-90-mp3"), "Plugin::playMP3", "Web::onStart",
          [this] { return processor->getCurrentMP3Id() == "demo-bass-am-90-mp3"; } },
        { "stop the MP3", click ("stop"), "Plugin::stopMP3", nullptr, [&] { return ! playing(); } },
        { "play a one-shot", click ("play-demo-chord-c-wav"), "Plugin::playMP3", "Web::onStart",
          [this] { return processor->getCurrentMP3Id() == "demo-chord-c-wav"; } },
        { "stop the one-shot", click ("stop"), "Plugin::stopMP3", nullptr, [&] { return ! playing(); } },
        { "play between loop points",
          setThen ("loop-start", "0:1:0", setThen ("loop-end", "0:3:0", click ("play-demo-arp-c-120-wav").c_str()).c_str()),
          "Plugin::playMP3", "Web::onStart", [&] { return playing() && loopPoints() == std::make_pair (1.0, 3.0); } },
        { "seek", setThen ("seek-seconds", "1.5", click ("seek").c_str()), "Plugin::seek", "Web::onSeekChanged",
          [this] { return value ("position") == 1.5f; }, "e.data === 1.5" },
        { "pause", click ("pause"), "Plugin::pauseMP3", "Web::onPause", [&] { return ! playing(); } },
        { "loop on", click ("loop-on"), "Plugin::setLoop", nullptr, [this] { return value ("is_looping") == 1.0f; } },
        { "loop off", click ("loop-off"), "Plugin::setLoop", nullptr, [this] { return value ("is_looping") == 0.0f; } },
        { "reverse on", click ("reverse-on"), "Plugin::setReverse", nullptr, [this] { return value ("should_reverse") == 1.0f; } },
        { "reverse off", click ("reverse-off"), "Plugin::setReverse", nullptr, [this] { return value ("should_reverse") == 0.0f; } },
        { "volume", "const v = document.getElementById ('volume'); v.value = '0.5'; v.dispatchEvent (new Event ('change'))",
          "Plugin::setVol", nullptr, [this] { return value ("volume") == 0.5f; } },
        { "target key", setThen ("key", "D", click ("set-key").c_str()), "Plugin::setKey", "Web::onRenderProgress",
          [this] { return value ("key") == 5.0f && value ("should_pitch_shift") == 1.0f; } },
        { "key lock", click ("key-lock"), "Plugin::setTranspose", nullptr, [this] { return value ("should_lock_key") == 1.0f; } },
        { "transpose", setThen ("transpose", "-3", click ("set-pitch").c_str()), "Plugin::setPitch", "Web::onRenderProgress",
          [this] { return value ("shift") == -3.0f; } },
        { "minor", click ("minor"), "Plugin::setTonality", nullptr, [this] { return value ("user_selected_key_is_minor") == 1.0f; } },
        { "major", click ("major"), "Plugin::setTonality", nullptr, [this] { return value ("user_selected_key_is_minor") == 0.0f; } },
        { "tempo sync", setThen ("sync-factor", "2", click ("set-sync").c_str()), "Plugin::setTimestretch", "Web::onBPMChanged",
          [this] { return value ("should_timestretch") == 1.0f && value ("timestretch_factor") == 0.5f; } },
        { "tempo", setThen ("tempo", "100", click ("set-tempo").c_str()), "Plugin::setBPM", nullptr,
          [&] { return (double) state.getProperty ("bpm") == 100.0; } },
        { "pre-fetch", click ("prefetch"), "Plugin::fetchMP3s", nullptr,
          [&] { return processor->isCachedOrPending (juce::URL (server->url ("samples/bass-loop-am-90.mp3"))); } },
        { "light theme", click ("theme-light"), "Plugin::setTheme", "Web::onThemeChanged", [] { return true; }, "e.data === false" },
        { "dark theme", click ("theme-dark"), "Plugin::setTheme", "Web::onThemeChanged", [] { return true; }, "e.data === true" },
        { "zoom", setThen ("zoom", "125", click ("set-zoom").c_str()), "Plugin::setResolution", nullptr,
          [this] { return (double) preference (vorn::resolutionKey) == 125.0; } },
        { "size", setThen ("width", "1100", setThen ("height", "700", click ("set-size").c_str()).c_str()),
          "Plugin::setDimensions", nullptr, [this] { return editor->getWidth() == 1100 && editor->getHeight() == 700; } },
        { "WAV download", click ("download-wav"), "Plugin::downloadWAV", nullptr,
          [&] { return processed.existsAsFile() && processor->getWAVDownloader().isFinished(); } },
        { "where the download is", click ("file-path"), "Plugin::getFilePath", "Web::onFilePathResult", [] { return true; },
          "e.data.success === true && e.data.filePath === " + quoted (processed.getFullPathName()).toStdString() },
        { "open the folder", click ("open-folder"), "Plugin::openFolder", nullptr,
          [&] { return desktop.calls().joinIntoString ("\n").contains (downloads.getFullPathName()); } },
        { "download folder", click ("download-location"), "Plugin::setDownloadLocation", "Web::onDownloadLocationChanged",
          [&] { return preference (vorn::downloadLocationKey).toString() == chosen.getFullPathName(); } },
        { "pack sync", click ("sync-pack"), "Plugin::syncPack", "Web::syncPackEnd",
          [&] { return pack.getChildFile ("arp-loop-c-120.wav").existsAsFile() && pack.getChildFile ("bass-loop-am-90.wav").existsAsFile()
                       && packOneShots.getChildFile ("chord-oneshot-c.wav").existsAsFile(); } },
        { "synced files", click ("synced-files"), "Plugin::getSyncedFiles", "Web::onSyncedFilesResult", [] { return true; },
          "e.data.success === true && e.data.files.sort ().join () === 'arp-loop-c-120.wav,bass-loop-am-90.wav,chord-oneshot-c.wav'" },
        { "downloaded pack files", click ("query-files"), "Plugin::queryFileList", "Web::onFileListResults", [] { return true; },
          "e.data.files.length === 2 && e.data.files.every (f => f.downloaded)" },
        { "sync of every pack", click ("sync-all"), "Plugin::syncSounds", "Web::onSamplesSyncStarted",
          [this] { return ! processor->isPackSyncRunning(); } },
        { "automatic sync", click ("auto-sync"), "Plugin::setAutoSync", nullptr,
          [this] { return (bool) preference (vorn::autoSyncKey); } },
        { "open a link", click ("open-link"), "Plugin::openLink", nullptr,
          [&] { return desktop.calls().joinIntoString ("\n").contains (server->address); } },
        { "whole state", click ("state"), "Plugin::getPluginState", "Web::onPluginState", [] { return true; },
          "e.data.key === 'D' && e.data.shift === '-3' && e.data.volume === 0.5 && e.data.autoSync === true && e.data.isReverse === false" },
        { "hello", click ("hello"), "Plugin::init", "Web::init", [] { return true; }, "e.data === 'Hello from C++'" },

        { "render", click ("render"), "Plugin::renderModifiedWAV", "Web::onModifiedWAVProgress", [] { return true; },
          "e.data.progress === 100" },
        // A plug-in has no Bridge of its own and no audio settings of the program: these
        // are answered as a plug-in answers them, without an error.
        { "Bridge status", click ("bridge-status"), "Plugin::getBridgeStatus", "Web::onBridgeStatus", [] { return true; },
          "e.data.isBridgePluginRunning === false" },
        { "drag", click ("drag"), "Plugin::dragSample", nullptr },
        { "audio settings", click ("audio-settings"), "Plugin::openAudioSettings", nullptr },
        { "through the Bridge", click ("bridge-on"), "Plugin::setConnectedToBridge", nullptr },
        { "here", click ("bridge-off"), "Plugin::setConnectedToBridge", nullptr },
    };

    for (const auto& control : controls)
    {
        SCOPED_TRACE (control.name);
        const auto before = ask ("window.demo.events.length");
        const auto sentBefore = ask ("window.demo.sent.length");
        ASSERT_NE (before, "(no answer)");

        ASSERT_NE (ask ("(() => { " + control.action + "; return true; }) ()"), "(no answer)");
        // Its own request first; some controls ask for the state after it.
        EXPECT_EQ (ask ("window.demo.sent.slice (" + sentBefore + ").map (m => m.eventType).filter ((t, i) => i === 0 || t !== 'Plugin::getPluginState').join ()"),
                   quoted (control.request).toStdString());

        if (control.answer != nullptr)
        {
            EXPECT_TRUE (waitForEvent (std::stoi (before), control.answer, control.answerHolds, 15000))
                << control.answer << " with " << control.answerHolds << "; the page got "
                << ask ("window.demo.events.slice (" + before + ")");
        }

        EXPECT_TRUE (runUntil (control.done, 15000))
            << "the product did not do it; the page got " << ask ("window.demo.events.slice (" + before + ")");

        // Whatever went wrong was sent with or before the answer, so it is here now.
        EXPECT_EQ (ask ("window.demo.events.slice (" + before + ").filter (e => e.eventType === 'Web::onError').map (e => e.data)"), "[]");
    }

    // The page's own reload brings the page back, greeted again.
    ASSERT_NE (ask ("window.demo.stale = true; " + click ("reload") + "; true"), "(no answer)");
    EXPECT_TRUE (waitForValue (view(), "window.demo.stale === undefined && window.demo.events.some (e => e.eventType === 'Web::init')", "true", 20000));
}
