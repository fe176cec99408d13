/*
 * Checks how requests from the plug-in's web page about plugin state, links, the download folder,
 * zoom, theme, size and window dragging are carried out. A test sends a JSON message into the
 * message handler, then looks at the events recorded on the fixture's page, the stored
 * preferences, the editor or the window. Some work is done before the request returns and some is
 * posted to the message loop, so tests wait or pump before they judge a posted result. Preferences
 * belong to the process rather than to one processor, so the download and editor tests first set
 * the folder or size they start from.
 */
#include "tests/support/ServedAudio.h"
#include "tests/support/StandaloneShellStandIn.h"
#include "tests/support/TestEnvironment.h"
#include "tests/web/FakeOpener.h"
#include "tests/web/RequestFixture.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "web/WebGUIComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
struct WindowRequests : public ::testing::Test, public RequestFixture
{
    juce::var preference (const char* key) const { return processor->getPreferences().getValue (key); }

    // Asks for the state and returns the reply's data, pumping the message loop until it arrives.
    // EXPECT is used here because the ASSERT macros return void and would not compile in a method
    // that returns a value.
    juce::var pluginState()
    {
        // Without this an earlier reply would still be recorded: the check for an empty list would
        // fail, and index 0 would be the old state.
        page->clear();
        send ("Plugin::getPluginState");

        // The reply is posted, not sent from inside the request.
        EXPECT_TRUE (eventsOf ("Web::onPluginState").empty());
        EXPECT_TRUE (waitFor ([this] { return ! eventsOf ("Web::onPluginState").empty(); }));
        return eventsOf ("Web::onPluginState").at (0).data;
    }
};

/** A processor with its editor open as a host opens it: requests go through the page
    handler of the editor's own web-view component, as the page's calls do. */
struct OpenEditor
{
    explicit OpenEditor (bool standalone)
        : processor (standalone ? makeStandaloneProcessor<PluvexAudioProcessor>() : std::make_unique<PluvexAudioProcessor>())
    {
        // The preferences are the process's: start from the sizes of a first start.
        auto& preferences = processor->getPreferences();
        // These must be stored before the editor is created, since the editor takes its opening
        // size from them; the zoom test relies on opening at 1120 by 720.
        preferences.setValue ("resolution", 100.0);
        preferences.setValue ("width", 1120);
        preferences.setValue ("height", 720);
        // The processor hands over ownership of the raw pointer. If the cast fails the member
        // stays null, so tests assert that the editor is not null before they use it.
        editor.reset (dynamic_cast<PluvexAudioProcessorEditor*> (processor->createEditorIfNeeded()));
    }

    ~OpenEditor()
    {
        // The processor must drop its active-editor pointer before the editor is deleted; JUCE
        // asserts on this in the editor's destructor.
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
        // The zoom would otherwise outlive this object and scale editors opened later in the same
        // process. Width and height are left as last stored, and the next OpenEditor sets them
        // itself.
        processor->getPreferences().setValue ("resolution", 100.0);
    }

    // Wraps the data in the same envelope the page uses. The data must already be valid JSON text,
    // so a string value needs its own quotes, and the editor must not be null.
    void send (const juce::String& name, const juce::String& dataJSON = "{}")
    {
        const auto json = R"({"eventType": ")" + name + R"(", "data": )" + dataJSON + "}";
        editor->getWebGUIComponent()->getMessageHandler().handleMessage (PageValue::parse (json.toStdString()));
    }

    /** Runs what was posted before this call (the requests' editor steps). */
    static bool runPostedSteps()
    {
        // Posted callbacks run in the order they were posted, so once this flag is set the earlier
        // steps have run. The flag is shared because the callback may still run after the wait has
        // given up and this function has returned.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return RequestFixture::waitFor ([done] { return *done; });
    }

    juce::Point<int> size() const { return { editor->getWidth(), editor->getHeight() }; }

    // The preferences may hold the sizes as doubles, so they are cast to whole pixels to compare
    // with size().
    juce::Point<int> stored() const
    {
        auto& preferences = processor->getPreferences();
        return { (int) preferences.getValue ("width"), (int) preferences.getValue ("height") };
    }

    // Read from the editor's own constrainer, so expected sizes follow its limits instead of
    // repeating them as numbers.
    juce::Point<int> maximum() const
    {
        return { editor->getConstrainer()->getMaximumWidth(), editor->getConstrainer()->getMaximumHeight() };
    }

    // Declared before the editor so that it outlives it: members are destroyed in reverse order,
    // and the editor refers to its processor.
    std::unique_ptr<PluvexAudioProcessor> processor;
    std::unique_ptr<PluvexAudioProcessorEditor> editor;
};

/** A fresh folder under the test home. */
juce::File freshFolder (const juce::String& name)
{
    // Files left by an earlier run would make the existence checks pass or fail wrongly, so the
    // folder is emptied by deleting it first.
    auto folder = TestEnvironment::home().getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}
} // namespace

//==============================================================================
TEST_F (WindowRequests, PluginStateHasItsPropertiesInOrder)
{
    const auto state = pluginState();
    auto* object = state.getDynamicObject();
    // Fatal on null, because the loop below reads through this pointer.
    ASSERT_NE (object, nullptr);

    juce::StringArray names;

    for (const auto& property : object->getProperties())
        names.add (property.name.toString());

    // The comparison depends on order and case, so a property that is added, dropped, renamed or
    // moved fails here.
    EXPECT_EQ (names, juce::StringArray ({ "bpm", "key", "tonality", "shift", "shouldPitchShift", "shouldTimestretch",
                                           "timestretchFactor", "volume", "isPlaying", "isReverse", "isLooping",
                                           "downloadLocation", "currentMP3", "width", "height", "ID", "autoSync",
                                           "resolution", "version", "buildType", "platform", "connectedToBridge" }));

    // Right after start-up, before any sample played.
    EXPECT_DOUBLE_EQ ((double) state["bpm"], 120.0);
    EXPECT_EQ (state["key"].toString(), "C");
    EXPECT_EQ (state["tonality"].toString(), "major");
    EXPECT_EQ (state["shift"].toString(), "0");
    // The type is checked separately because toString() would also turn a numeric 0 into "0".
    EXPECT_TRUE (state["shift"].isString());
    EXPECT_EQ (state["timestretchFactor"].toString(), "1");
    EXPECT_EQ (state["ID"].toString(), "");
    EXPECT_EQ (state["currentMP3"].toString(), "");
    EXPECT_EQ ((int) state["width"], 1200);
    EXPECT_EQ ((int) state["height"], 800);
    EXPECT_TRUE (state["autoSync"].isBool());
    EXPECT_EQ (state["version"].toString(), "1.2");
    EXPECT_EQ (state["buildType"].toString(), "production");
    EXPECT_EQ (state["platform"].toString(), "Unknown OS");
    EXPECT_EQ (state["connectedToBridge"], juce::var (false));
}

TEST_F (WindowRequests, PluginStateKeyShiftAndFactorTexts)
{
    send ("Plugin::setKey", R"({"key": "F#m"})");
    setValue ("should_lock_key", 1.0f);
    setValue ("shift", 2.5f);
    // The page gets the reciprocal of the parameter as text: 1 / 0.75 is 1.33333 to six
    // significant digits.
    setValue ("timestretch_factor", 0.75f);
    processor->sampleKeyIsMajor = false;

    auto state = pluginState();
    EXPECT_EQ (state["key"].toString(), "F#m");
    // A positive shift carries a plus sign, while zero is plain "0" as the fresh state shows.
    EXPECT_EQ (state["shift"].toString(), "+2"); // halves go to the even neighbour
    EXPECT_EQ (state["timestretchFactor"].toString(), "1.33333");
    EXPECT_EQ (state["tonality"].toString(), "minor");
    EXPECT_EQ (state["shouldPitchShift"], juce::var (true));

    // 2.5 giving 2 could also come from rounding down. 3.5 giving 4 rules that out, because only
    // the even neighbour fits both.
    setValue ("shift", 3.5f);
    EXPECT_EQ (pluginState()["shift"].toString(), "+4");

    // A refused key text changes no key, so the page hears of the key still in effect.
    send ("Plugin::setKey", R"({"key": "x y"})");
    EXPECT_EQ (pluginState()["key"].toString(), "F#");

    setValue ("shift", -3.0f);
    setValue ("should_lock_key", 0.0f);
    // A sample has to be loaded before there is a sample key to report. A short buffer of 100
    // frames is enough, as nothing is played.
    processor->swapInPlayer (std::make_unique<SamplePlayer> (juce::AudioBuffer<float> (2, 100), 44100.0));
    {
        // The setter expects the caller to hold the player lock. juce::SpinLock is not re-entrant,
        // so the block ends before the state is asked for again.
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        // Key numbers count semitones: 10 is reported as "G" here, and 5 as "D" in the next test,
        // five semitones lower.
        processor->setSampleTempoAndKeyWhileLocked (120.0f, 10);
    }

    state = pluginState();
    EXPECT_EQ (state["shift"].toString(), "-3");
    EXPECT_EQ (state["key"].toString(), "G"); // the sample's key while the key is not locked
}

TEST_F (WindowRequests, PluginStateReportsWhatTheProcessorHas)
{
    // A state saved while a sample played, with the key locked to D.
    juce::MemoryBlock saved;
    {
        // A second processor produces the saved bytes and is gone before they are restored, so
        // nothing but the bytes can carry its values over.
        PluvexAudioProcessor source;
        auto& parameters = source.getParameterManager();

        for (auto [id, value] : { std::pair { "should_lock_key", 1.0f }, { "key", 5.0f }, { "is_playing", 1.0f },
                                  { "is_looping", 1.0f }, { "should_reverse", 1.0f }, { "volume", 0.5f }, { "bpm", 98.0f } })
            parameters.setValue (id, value);

        // The state names a sample, yet the restored column below expects an empty ID and
        // currentMP3: a name in the state does not count as a loaded sample.
        parameters.getState().setProperty ("current_mp3_id", "S9", nullptr);
        parameters.getState().setProperty ("current_mp3_url", "https://samples.example/s9.mp3", nullptr);
        source.getStateInformation (saved);
    }

    const juce::String url ("https://samples.example/s1.mp3");
    juce::AudioBuffer<float> samples (2, 44100);
    // juce::AudioBuffer does not initialise its memory, so the samples are set to silence
    // explicitly.
    samples.clear();
    // With the decoded audio already in the cache, playMP3 can start within the request, which is
    // why isPlaying() is asserted below without a wait. 44100 frames at 44100 Hz make one second.
    processor->cacheDecodedSample (url, samples, 44100.0);

    // One property's expected value at three stages that build on each other. The tempo, for
    // example, goes from 120 to the restored 98 and stays 98 while playing, although the sample
    // comes with 120.
    struct Row { const char* name; juce::var fresh, restored, playing; };
    const Row rows[] = {
        { "bpm", 120.0, 98.0, 98.0 },
        { "key", "C", "D", "E" },   // no sample key; the locked key; the sample's key
        { "tonality", "major", "major", "minor" },
        { "shouldPitchShift", false, true, false },
        { "volume", 1.0, 0.5, 0.5 },
        { "isPlaying", false, false, true },
        { "isReverse", false, true, true },
        { "isLooping", false, false, true }, // a sample loops while it follows the host tempo
        { "currentMP3", "", "", url },
        { "ID", "", "", "S1" },
        { "resolution", "100", "100", "100" },
    };

    // The column is a pointer to a Row member, so the same table serves the three stages. The
    // state is fetched once per stage, and its rows are compared against that single reply.
    const auto check = [&] (const char* stage, auto column)
    {
        const auto state = pluginState();

        for (const auto& row : rows)
            EXPECT_EQ (state[row.name], row.*column) << stage << ": " << row.name << " is " << state[row.name].toString();
    };

    check ("fresh", &Row::fresh);

    // The saved state had is_playing set, but the restored column expects false: restoring does
    // not start playback.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    check ("restored, nothing loaded", &Row::restored);

    // Turns off the restored key lock. Otherwise the locked D would be reported instead of the E
    // that comes from the sample's "Em".
    send ("Plugin::setTranspose", R"({"enabled": false})");
    send ("Plugin::playMP3", R"({"url": ")" + url + R"(", "ID": "S1", "bpm": "120", "key": "Em"})");
    ASSERT_TRUE (processor->isPlaying());
    check ("playing", &Row::playing);
}

TEST_F (WindowRequests, OpenLinkHandsTheAddressOverAsOneArgument)
{
    // Records how the link opener is called: its log holds the number of arguments, then the
    // argument itself.
    FakeOpener opener;
    const auto marker = TestEnvironment::home().getChildFile ("shell-ran");
    marker.deleteFile();

    // The link contains a space, quotes and several shell constructs that would each create the
    // marker file. If a shell interpreted the text, the marker would exist; if it were split at
    // the space, the count would not be 1.
    const juce::String link = "https://example.com/a b?q=1;touch " + marker.getFullPathName() + "&x=$(touch "
                              + marker.getFullPathName() + ")|`touch " + marker.getFullPathName() + "`'\"";

    // JSON::toString adds the quotes and escapes the quote character inside the link, so the
    // handler receives the text exactly as built above.
    send ("Plugin::openLink", juce::JSON::toString (link));
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");
    ASSERT_TRUE (waitFor ([&] { return opener.log.existsAsFile(); }, 5000));

    EXPECT_EQ (opener.log.loadFileAsString(), "1\n" + link + "\n");
    EXPECT_FALSE (marker.exists());
}

TEST_F (WindowRequests, OpenLinkRefusesWhatIsNoWebAddress)
{
    FakeOpener opener;

    // Covers an empty text, other schemes, addresses without a host and one with a character
    // before the scheme.
    for (const auto* link : { "", "javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/x", "http://",
                              "https:///path", "-https://example.com", "mailto:someone@example.com" })
    {
        page->clear();
        send ("Plugin::openLink", juce::JSON::toString (link));
        EXPECT_EQ (errors(), juce::StringArray ("Invalid URL")) << link;
    }

    page->clear();
    // Data of the wrong type gets a different message from a text that is no web address.
    send ("Plugin::openLink", "5");
    EXPECT_EQ (errors(), juce::StringArray ("Value is not a string"));

    // An opener would run outside the request, so it gets time to write its log before the log's
    // absence is taken as proof.
    pump (300);
    EXPECT_FALSE (opener.log.exists());
}

//==============================================================================
struct DownloadLocation : public WindowRequests
{
    void SetUp() override
    {
        // Both dialogs are replaced by callbacks that answer at once, so the whole choice is
        // finished when send() returns and tests can check the location without waiting.
        handler->setFolderChooser ([this] (std::function<void (const juce::File&)> chosen) { chosen (nextChoice); });
        handler->setCopyQuestion ([this] (std::function<void (int)> answered)
        {
            ++questions;
            answered (nextAnswer);
        });
    }

    // Writes the preference directly, so no event is reported and no question is counted for it.
    void setOld (const juce::File& folder)
    {
        processor->getPreferences().setValue ("download_location", folder.getFullPathName());
    }

    // Clearing the page first means reported() covers this choice alone. The default answer 0
    // cancels, so a test that expects the location to change has to pass 1 or 2 if the question
    // will come up.
    void choose (const juce::File& folder, int answer = 0)
    {
        page->clear();
        nextChoice = folder;
        nextAnswer = answer;
        send ("Plugin::setDownloadLocation");
    }

    juce::String location() const { return preference ("download_location").toString(); }

    juce::StringArray reported() const
    {
        juce::StringArray found;

        for (const auto& e : eventsOf ("Web::onDownloadLocationChanged"))
            found.add (e.data.toString());

        return found;
    }

    juce::File nextChoice;
    // The answer to the copy question: 0 cancels the whole change, 1 takes the new folder and
    // copies the old one's files, 2 takes the new folder.
    int nextAnswer = 0;
    // Counts over the whole test; choose() does not reset it.
    int questions = 0;
};

TEST_F (DownloadLocation, TheChosenFolderGetsAVornFolder)
{
    const auto root = freshFolder ("choose");
    // With no old location there is no copy question, so the default answer 0 does not cancel the
    // choice below.
    processor->getPreferences().setValue ("download_location", "");

    choose (root);
    EXPECT_EQ (location(), root.getChildFile ("Vorn").getFullPathName());
    EXPECT_TRUE (root.getChildFile ("Vorn").isDirectory());
    EXPECT_EQ (reported(), juce::StringArray (location()));
    EXPECT_EQ (questions, 0); // nothing to copy from

    // A folder named "Vorn" is used as it is; "vorn" is not that name.
    const auto lower = root.getChildFile ("other").getChildFile ("vorn");
    lower.createDirectory();
    // The location is no longer empty at this point, so the answer 2 lets the change go ahead if
    // the question is asked.
    choose (lower, 2);
    EXPECT_EQ (location(), lower.getChildFile ("Vorn").getFullPathName());

    // The settings file holds it, not only memory.
    pluvex::Preferences reread (processor->getPreferences().getFile());
    EXPECT_EQ (reread.getValue ("download_location").toString(), location());
}

TEST_F (DownloadLocation, CancelChangesNothing)
{
    const auto root = freshFolder ("cancel");
    const auto old = root.getChildFile ("Old").getChildFile ("Vorn");
    old.createDirectory();
    setOld (old);

    choose (juce::File());                     // the chooser was cancelled
    choose (root.getChildFile ("New"), 0);     // the question was cancelled
    // Two choices but one question: an empty file from the chooser ends the request before the
    // question is reached.
    EXPECT_EQ (questions, 1);
    EXPECT_EQ (location(), old.getFullPathName());
    EXPECT_TRUE (reported().isEmpty());

    choose (root.getChildFile ("New"), 2);
    EXPECT_EQ (location(), root.getChildFile ("New").getChildFile ("Vorn").getFullPathName());
    EXPECT_EQ (reported(), juce::StringArray (location()));
}

TEST_F (DownloadLocation, YesCopiesTheOldFolderWhileTheNewOneAlreadyHolds)
{
    const auto root = freshFolder ("copy-yes");
    const auto old = root.getChildFile ("Old").getChildFile ("Vorn");
    // The file lies two folders down, so the copy has to recreate the folders above it as well.
    const auto kick = old.getChildFile ("Samples/Deep/Kick.wav");
    ASSERT_TRUE (kick.getParentDirectory().createDirectory());
    ASSERT_TRUE (kick.replaceWithText ("RIFF"));
    setOld (old);

    choose (root.getChildFile ("New"), 1);
    const auto moved = root.getChildFile ("New/Vorn/Samples/Deep/Kick.wav");

    // The location changes at once; the copy runs on its own thread meanwhile.
    EXPECT_EQ (location(), root.getChildFile ("New/Vorn").getFullPathName());
    EXPECT_EQ (reported(), juce::StringArray (location()));
    EXPECT_TRUE (processor->isCopyingFiles());

    // Neither file can be judged while the copy is running. Once it has finished the original is
    // gone too, so answering yes ends as a move.
    ASSERT_TRUE (waitFor ([this] { return ! processor->isCopyingFiles(); }, 20000));
    EXPECT_EQ (moved.loadFileAsString(), "RIFF");
    EXPECT_FALSE (kick.exists());
}

TEST_F (DownloadLocation, SameOrNestedFoldersAreNeverCopiedAndLoseNothing)
{
    const auto root = freshFolder ("nested");
    const auto library = root.getChildFile ("Vorn");
    const auto sample = library.getChildFile ("Samples").getChildFile ("kick.wav");
    sample.getParentDirectory().createDirectory();
    sample.replaceWithText ("RIFF");

    struct Case { juce::File old, chosen, expected; };
    // The expected folder follows the naming rule: a chosen folder called Vorn is used as it is,
    // others get a Vorn folder inside. Choosing Samples within the library therefore gives
    // Vorn/Samples/Vorn, which lies inside the old location.
    const Case cases[] = {
        { library, library, library },                                         // the same folder again
        { library, root, library },                                            // its parent: the same Vorn folder
        { library, library.getChildFile ("Samples"), library.getChildFile ("Samples").getChildFile ("Vorn") }, // new inside old
        { library.getChildFile ("Samples").getChildFile ("Vorn"), library, library },                        // old inside new
    };

    for (const auto& c : cases)
    {
        // Sets the starting folder afresh, so a case does not depend on where the one before it
        // ended.
        setOld (c.old);
        // The answer would be yes, so a question asked by mistake would start a copy as well as
        // raise the count.
        choose (c.chosen, 1);
        EXPECT_EQ (location(), c.expected.getFullPathName()) << c.chosen.getFullPathName();
        EXPECT_EQ (reported(), juce::StringArray (c.expected.getFullPathName()));
    }

    EXPECT_EQ (questions, 0);
    // Gives a copy running on its own thread time to show itself before the sample is checked.
    pump (200);
    EXPECT_EQ (sample.loadFileAsString(), "RIFF");
}

//==============================================================================
TEST_F (WindowRequests, DownloadWAVNeedsAnAddressAndAFolder)
{
    // Empty text and a number fail with different messages, and the check below expects them in
    // the order sent.
    send ("Plugin::downloadWAV", R"("")");
    send ("Plugin::downloadWAV", "5");
    EXPECT_EQ (errors(), juce::StringArray ({ "Invalid URL", "Error parsing download location from string." }));

    auto& served = ServedAudio::get();
    ASSERT_TRUE (served.isReady());

    // Without a download folder nothing is written anywhere.
    page->clear();
    processor->getPreferences().setValue ("download_location", "");
    // The address is valid this time, so the missing folder is the one reason left for the error.
    send ("Plugin::downloadWAV", juce::JSON::toString (served.url ("/files/tone44k.wav")));
    EXPECT_EQ (errors(), juce::StringArray ("Error parsing download location from string."));

    const auto folder = freshFolder ("wav-downloads");
    processor->getPreferences().setValue ("download_location", folder.getFullPathName());
    page->clear();
    // The query is not part of the file name: "tone44k.wav?x=1" is saved as tone44k.wav in the
    // Processed folder.
    send ("Plugin::downloadWAV", juce::JSON::toString (served.url ("/files/tone44k.wav?x=1")));
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");

    const auto expected = folder.getChildFile ("Processed").getChildFile ("tone44k.wav");
    // The download goes on after the request returns, so the size is compared once the downloader
    // reports that it has finished.
    EXPECT_TRUE (waitFor ([&] { return processor->getWAVDownloader().isFinished(); }));
    EXPECT_EQ (expected.getSize(), served.folder().getChildFile ("tone44k.wav").getSize());
}

TEST_F (WindowRequests, ResolutionIsLimitedStoredAndZoomed)
{
    // A percentage may come as text with a percent sign or as a number, and is limited to 50 to
    // 200. So 250 becomes 200 and zooms by 2.0, 40 becomes 50 and zooms by 0.5, and 125.5 zooms by
    // 1.255. The preference keeps the percentage, the page gets the factor.
    send ("Plugin::setResolution", R"({"resolution": "250%"})");
    send ("Plugin::setResolution", R"({"resolution": 40})");
    send ("Plugin::setResolution", R"({"resolution": 125.5})");
    EXPECT_EQ (page->zooms, std::vector<double> ({ 2.0, 0.5, 1.255 }));
    EXPECT_DOUBLE_EQ ((double) preference ("resolution"), 125.5);

    // Not a number, a boolean, nan, a missing property and data that is no object. They are
    // dropped silently: no zoom, no stored value and no error event.
    for (const auto* ignored : { R"({"resolution": "abc"})", R"({"resolution": true})", R"({"resolution": "nan%"})",
                                 R"({})", R"("120")" })
        send ("Plugin::setResolution", ignored);

    EXPECT_EQ (page->zooms.size(), 3u);
    EXPECT_DOUBLE_EQ ((double) preference ("resolution"), 125.5);
    EXPECT_TRUE (page->events.empty());
}

TEST_F (WindowRequests, WithoutAnEditorSizeAndThemeRequestsChangeOnlyThePreferences)
{
    send ("Plugin::setTheme", R"({"isDark": true})");
    // Only this request is reported, because its data is a text instead of an object. The one
    // before it is valid and passes quietly although there is no editor.
    send ("Plugin::setTheme", R"("dark")");
    EXPECT_EQ (errors(), juce::StringArray ("Error in handleSetTheme"));

    page->clear();
    // Sizes arrive as text and are stored as numbers after limiting: 500 is raised to the minimum
    // width of 980, and 5000 is lowered to the greatest height allowed.
    send ("Plugin::setDimensions", R"({"width": "500", "height": "5000"})");
    EXPECT_TRUE (errors().isEmpty());
    EXPECT_TRUE (preference ("width").isDouble());
    EXPECT_EQ ((double) preference ("width"), 980.0);

    auto height = 1200.0;

    // Without a display the limit stays 1200. With one, its usable height may be lower: 1040
    // usable pixels would give 1040.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        height = juce::jmin (height, (double) display->userArea.getHeight());

    EXPECT_EQ ((double) preference ("height"), height);

    // One unusable or missing side refuses the whole request, so each of these gives exactly one
    // error.
    for (const auto* bad : { R"({"width": "wide", "height": "500"})", R"({"width": "1000"})", R"({"width": "inf", "height": "500"})" })
        send ("Plugin::setDimensions", bad);

    EXPECT_EQ (errors(), juce::StringArray ({ "Error parsing dimensions from string.", "Error parsing dimensions from string.",
                                              "Error parsing dimensions from string." }));

    // A resize with no editor open stores nothing.
    processor->getPreferences().setValue ("width", 1111);
    send ("Plugin::resizeStart");
    send ("Plugin::resizeDelta", R"({"dx": "700", "dy": "-400"})");
    send ("Plugin::resizeEnd");
    EXPECT_EQ ((int) preference ("width"), 1111);
    // Lets steps posted by these requests run now, while the fixture still exists and no editor is
    // open.
    pump (50);
}

TEST (WindowRequestsInAPlugin, StandaloneOnlyRequestsDoNothing)
{
    // Even with a program's shell in the process: a plug-in never reaches for it.
    juce::DocumentWindow window ("Vorn", juce::Colours::black, juce::DocumentWindow::allButtons);
    // A known position, so a drag that did get through would show in the check below.
    window.setBounds (200, 100, 400, 300);
    StandaloneShellStandIn shell (&window);

    RequestFixture plugin;
    plugin.send ("Plugin::setConnectedToBridge", "true");
    plugin.send ("Plugin::beginDragWindow", R"({"startScreenX": 10, "startScreenY": 10})");
    plugin.send ("Plugin::dragWindow", R"({"currentScreenX": 20, "currentScreenY": 20})");
    plugin.send ("Plugin::openAudioSettings");
    // Opening the audio settings is posted in the standalone program, so a check made straight
    // after the request would prove nothing.
    RequestFixture::pump (50);
    EXPECT_EQ (plugin.value ("is_connected_to_bridge"), 0.0f);
    EXPECT_TRUE (plugin.page->events.empty());
    EXPECT_EQ (window.getPosition(), juce::Point<int> (200, 100));
    EXPECT_EQ (shell.audioSettingsOpened, 0);

    RequestFixture standalone (true);
    standalone.send ("Plugin::setConnectedToBridge", "true");
    EXPECT_EQ (standalone.value ("is_connected_to_bridge"), 1.0f);
    // Only a JSON true connects; the text "true" counts as false. The parameter was 1 just before,
    // so the 0 is a real change and not a leftover.
    standalone.send ("Plugin::setConnectedToBridge", R"("true")");
    EXPECT_EQ (standalone.value ("is_connected_to_bridge"), 0.0f);
    EXPECT_TRUE (standalone.page->events.empty());
}

TEST (WindowRequestsInTheStandaloneProgram, TheAudioSettingsOpenWhenThePostRunsIfTheProgramStillRuns)
{
    RequestFixture f (true);

    {
        // The inner block ends the shell's life while the second request is still waiting in the
        // message queue.
        StandaloneShellStandIn shell;
        f.send ("Plugin::openAudioSettings");
        EXPECT_EQ (shell.audioSettingsOpened, 0); // posted, not opened inside the request
        ASSERT_TRUE (RequestFixture::waitFor ([&shell] { return shell.audioSettingsOpened == 1; }));

        // Posted while the program runs, run after its shell has gone: the post finds
        // no shell and does nothing (it holds none of its own).
        f.send ("Plugin::openAudioSettings");
    }

    // This step is queued behind the second request's, so when it has run that one has run too,
    // with the shell already gone.
    EXPECT_TRUE (OpenEditor::runPostedSteps());
    EXPECT_TRUE (f.page->events.empty());
}

TEST_F (WindowRequests, TheThemeReachesTheOpenEditorWhenThePostRuns)
{
    // Opened as a host opens it, so the processor knows it as its active editor.
    std::unique_ptr<PluvexAudioProcessorEditor> editor (dynamic_cast<PluvexAudioProcessorEditor*> (processor->createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);
    // Sends the editor's own events to the fixture's page, where eventsOf() can find them.
    editor->setEventTargetForTesting (page.get());

    // The expected results alternate between dark and light, so a request that did nothing would
    // leave the wrong theme and fail. Lower-case "true" counts but "True" does not, 1 counts but
    // 0.5 does not, and a missing property means light.
    struct Case { const char* data; bool dark; };
    const Case cases[] = {
        { R"({"isDark": true})", true },   { R"({"isDark": "True"})", false }, { R"({"isDark": "true"})", true },
        { R"({})", false },                { R"({"isDark": 1})", true },       { R"({"isDark": 0.5})", false },
    };

    for (const auto& c : cases)
    {
        page->clear();
        send ("Plugin::setTheme", c.data);
        EXPECT_TRUE (eventsOf ("Web::onThemeChanged").empty()) << c.data; // posted, not done inside the request
        ASSERT_TRUE (waitFor ([this] { return ! eventsOf ("Web::onThemeChanged").empty(); }, 2000)) << c.data;
        EXPECT_EQ (editor->isDarkTheme(), c.dark) << c.data;
        EXPECT_EQ (eventsOf ("Web::onThemeChanged")[0].data, juce::var (c.dark)) << c.data;
    }

    // Posted while the editor is open, run after it closed: the step finds no editor.
    page->clear();
    send ("Plugin::setTheme", R"({"isDark": false})");
    // No messages are pumped between the request and this line, so the step is certain to run
    // after the editor has closed.
    editor.reset();
    pump (50);
    EXPECT_TRUE (page->events.empty());
}

TEST (WindowRequestsInTheStandaloneProgram, ThePageDragsTheMainWindowWithinTheDisplay)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    RequestFixture f (true);
    // Declared before the shell that points to it, so the shell is destroyed first.
    juce::DocumentWindow window ("Vorn", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setBounds (200, 100, 400, 300);
    window.addToDesktop();
    StandaloneShellStandIn shell (&window);

    const auto drag = [&f] (int x, int y)
    {
        f.send ("Plugin::dragWindow", R"({"currentScreenX": )" + juce::String (x) + R"(, "currentScreenY": )" + juce::String (y) + "}");
    };

    drag (530, 520); // no drag begun
    EXPECT_EQ (window.getPosition(), juce::Point<int> (200, 100));

    // The fraction of the start position is dropped: from 500.9 to 520 moves the window by 20, not
    // 19, and from 500 to 530 by 30, which gives (230, 120).
    f.send ("Plugin::beginDragWindow", R"({"startScreenX": 500, "startScreenY": 500.9})");
    drag (530, 520);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (230, 120));

    // A jump of more than 500 pixels starts the drag afresh from there, without moving.
    drag (1200, 520);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (230, 120));
    drag (1210, 530);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (240, 130));

    // At least 100 pixels of the window stay on the display; the top stays on it.
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getBounds())->userArea;
    // The drag below moves by 450 and -50, under the jump limit. Unlimited, the window would end
    // 150 pixels beyond the right edge and 40 above the top; it is held at 100 pixels before the
    // right edge and at the top.
    window.setTopLeftPosition (area.getRight() - 300, area.getY() + 10);
    f.send ("Plugin::beginDragWindow", R"({"startScreenX": 100, "startScreenY": 100})");
    drag (550, 50);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (area.getRight() - 100, area.getY()));

    f.send ("Plugin::endDragWindow");
    // After the end of a drag, moves are ignored again, as they were before the first one began.
    drag (560, 60);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (area.getRight() - 100, area.getY()));
    EXPECT_TRUE (f.page->events.empty());
}

TEST (WindowRequestsInTheStandaloneProgram, EachHandlerFiltersItsOwnDragJumps)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // Two handlers that share one shell and therefore one window, but keep their own drag
    // positions.
    RequestFixture a (true), b (true);
    juce::DocumentWindow window ("Vorn", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setBounds (200, 100, 400, 300);
    window.addToDesktop();
    StandaloneShellStandIn shell (&window);

    const auto drag = [] (RequestFixture& f, int x, int y)
    {
        f.send ("Plugin::dragWindow", R"({"currentScreenX": )" + juce::String (x) + R"(, "currentScreenY": )" + juce::String (y) + "}");
    };

    // b's pointer is far from a's at every step, but only ever jumps within its own
    // drag (so it never moves the window): a's drag must not see b's positions.
    a.send ("Plugin::beginDragWindow", R"({"startScreenX": 500, "startScreenY": 500})");
    b.send ("Plugin::beginDragWindow", R"({"startScreenX": 0, "startScreenY": 1700})");

    for (int step = 1; step <= 6; ++step)
    {
        // Alternates between 1700 and 3400, so b's pointer always jumps by 1700 and restarts b's
        // drag without moving the window.
        drag (b, 0, step % 2 == 1 ? 3400 : 1700);
        // Moves by 10 each step, so the window is at (230, 130) after step 3. If the last position
        // were shared, b's distant one would make this look like a jump and the window would stay
        // put.
        drag (a, 500 + step * 10, 500 + step * 10);
        EXPECT_EQ (window.getPosition(), juce::Point<int> (200 + step * 10, 100 + step * 10)) << step;
    }
}

TEST (WindowRequestsWithAnEditor, ZoomAndResizeRequestsKeepTheEditorWithinItsLimitsAndTheDisplay)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    // A size limited by the display can't be worked out without one, so the test is skipped.
    if (display == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto area = display->userArea;

    {
        SCOPED_TRACE ("standalone zoom");
        OpenEditor e (true);
        ASSERT_NE (e.editor, nullptr);
        ASSERT_EQ (e.size(), juce::Point<int> (1120, 720));

        // 75 % of the design size would be 840 wide: below the narrowest a user can drag it.
        e.send ("Plugin::setResolution", R"({"resolution": 75})");
        ASSERT_TRUE (e.runPostedSteps());
        EXPECT_EQ (e.size(), juce::Point<int> (980, 540));
        EXPECT_EQ (e.stored(), e.size());

        // 150 % of 1120 by 720 is 1680 by 1080, where the height may be cut to the display's
        // usable area.
        e.send ("Plugin::setResolution", R"({"resolution": "150%"})");
        ASSERT_TRUE (e.runPostedSteps());
        EXPECT_EQ (e.size(), juce::Point<int> (1680, juce::jmin (1080, area.getHeight())));
        EXPECT_EQ (e.stored(), e.size());
    }

    {
        SCOPED_TRACE ("plug-in sizes");
        OpenEditor e (false);
        ASSERT_NE (e.editor, nullptr);
        // Starts from a size that differs from both expected sides, so the request has to change
        // width and height.
        e.editor->setSize (1200, 800);

        // The page's own limits allow 1200 high, the plug-in editor's less on this display.
        const auto highest = juce::jmin (1200, e.maximum().y, area.getHeight());
        e.send ("Plugin::setDimensions", R"({"width": "500", "height": "5000"})");
        ASSERT_TRUE (e.runPostedSteps());
        EXPECT_EQ (e.size(), juce::Point<int> (980, highest));
        EXPECT_EQ (e.stored(), e.size());

        // A corner drag: each step counts from the size at its start.
        e.editor->setSize (1200, 800);
        e.send ("Plugin::resizeStart");
        // Takes effect within the request, so no posted steps are awaited. 1200 + 700 is 1900,
        // which the width limits bring to 1800 or less; 800 - 400 is 400, which is raised to the
        // minimum height of 500.
        e.send ("Plugin::resizeDelta", R"({"dx": "700", "dy": "-400"})");
        EXPECT_EQ (e.size(), juce::Point<int> (juce::jmin (1800, e.maximum().x, area.getWidth()), 500));
        // A missing dy counts as 0. The result is 1200 + 10 by 800, with nothing left of the
        // larger step before it.
        e.send ("Plugin::resizeDelta", R"({"dx": "10"})");
        EXPECT_EQ (e.size(), juce::Point<int> (1210, 800));
        e.send ("Plugin::resizeEnd");
        EXPECT_EQ (e.stored(), juce::Point<int> (1210, 800));

        // A second Preferences object reads the file again, which shows that the end of the drag
        // wrote the size to disk.
        pluvex::Preferences reread (e.processor->getPreferences().getFile());
        EXPECT_EQ ((int) reread.getValue ("width"), 1210);
    }
}
