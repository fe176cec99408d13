#include "tests/support/AudioThreadStandIn.h"
#include "tests/support/ServedAudio.h"
#include "tests/web/RequestFixture.h"
#include "web/PluvexAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
struct Playback : public ::testing::Test, public RequestFixture
{
    void SetUp() override { ASSERT_TRUE (served.isReady()); }

    /** The JSON of a "Plugin::playMP3" for a served file. */
    juce::String playData (const juce::String& path, const juce::String& id, const juce::String& key,
                           const juce::String& extra = {}) const
    {
        return R"({"url": ")" + served.url (path) + R"(", "ID": ")" + id + R"(", "bpm": "120", "key": ")" + key + "\""
               + extra + "}";
    }

    bool waitForSample (const juce::String& id)
    {
        return waitFor ([&] { return processor->getCurrentMP3Id() == id; });
    }

    /** Peak level of a few blocks, run on one stand-in audio thread as a host would. */
    float peakOfBlocks (int numBlocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float peak = 0.0f;

        for (int i = 0; i < numBlocks; ++i)
        {
            audioThread.run ([&] { buffer.clear(); processor->processBlock (buffer, midi); });
            peak = juce::jmax (peak, buffer.getMagnitude (0, buffer.getNumSamples()));
        }

        return peak;
    }

    ServedAudio& served = ServedAudio::get();
    AudioThreadStandIn audioThread;
};

juce::AudioBuffer<float> silence (double seconds)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * 44100.0));
    b.clear();
    return b;
}
} // namespace

//==============================================================================
TEST_F (Playback, PlayingAServedSampleSoundsAndThePageHearsOfIt)
{
    // The editor tells the page when playback starts; its events reach the same page.
    using Display = PluvexAudioProcessorEditor::MainDisplay;
    auto editor = std::make_unique<PluvexAudioProcessorEditor> (*processor, []
    {
        return std::optional<Display> (Display { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 }, 96.0 });
    });
    editor->setEventTargetForTesting (page.get());
    page->clear();

    send ("Plugin::playMP3", playData ("/files/tone44k.wav", "S1", "Am"));
    ASSERT_TRUE (waitForSample ("S1"));

    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");
    EXPECT_TRUE (processor->isPlaying());
    EXPECT_EQ (value ("is_playing"), 1.0f);
    EXPECT_GT (peakOfBlocks (40), 0.05f);

    // The start names the sample just installed, even before the posted state update runs.
    ASSERT_TRUE (waitFor ([this] { return ! eventsOf ("Web::onStart").empty(); }, 3000));
    EXPECT_EQ (eventsOf ("Web::onStart")[0].data["ID"].toString(), "S1");

    processor->editorBeingDeleted (editor.get());
    editor.reset();

    // "Plugin::pauseMP3" stops it and tells the page which sample; "Plugin::stopMP3" sends nothing.
    send ("Plugin::pauseMP3");
    EXPECT_FALSE (processor->isPlaying());
    EXPECT_EQ (value ("is_playing"), 0.0f);
    ASSERT_EQ (eventsOf ("Web::onPause").size(), 1u);
    EXPECT_EQ (eventsOf ("Web::onPause")[0].data["ID"].toString(), "S1");

    const auto before = page->events.size();
    send ("Plugin::stopMP3");
    EXPECT_EQ (page->events.size(), before);
}

TEST_F (Playback, KeyTextsGiveTheKeyIndexAndTheTonality)
{
    struct Case { const char* key; int index; bool major; };
    const Case cases[] = {
        { "-1", 3, true },   // the page's "no key" is C
        { "Am", 0, false },
        { "Cm", 3, false },
        { "F#m", 9, false },
        { "Ebm", 6, false },
        { "Bb", 1, true },
        { "Db", 4, true },
        { "Gb", 9, true },
        { "Ab", 11, true },
        { "H", 0, true },    // unknown names count as A
        { "bb", 0, true },   // case matters
        { "", 3, true },     // nothing counts as C
        { "m", 3, false },   // a lone minor mark leaves nothing, so C
    };

    int n = 0;

    for (const auto& c : cases)
    {
        // A different address each time, so each one is a new sample with its own key.
        const auto id = "K" + juce::String (++n);
        send ("Plugin::playMP3", playData ("/files/tone44k.wav?case=" + juce::String (n), id, c.key));
        ASSERT_TRUE (waitForSample (id)) << c.key;

        EXPECT_EQ (processor->getSampleKey(), c.index) << c.key;
        EXPECT_EQ (processor->sampleKeyIsMajor.load(), c.major) << c.key;
    }

    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");
}

TEST (PlaybackKeyNames, NormalisingAndLookingUp)
{
    EXPECT_EQ (WebMessageHandler::normaliseKeyName ("-1"), "C");
    EXPECT_EQ (WebMessageHandler::normaliseKeyName ("C#m"), "C#");
    EXPECT_EQ (WebMessageHandler::normaliseKeyName ("Amm"), "Am");
    EXPECT_EQ (WebMessageHandler::normaliseKeyName ("-1m"), "-1");

    const juce::StringArray sharps { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };

    for (int i = 0; i < sharps.size(); ++i)
        EXPECT_EQ (WebMessageHandler::keyNameToIndex (sharps[i]), i);

    for (const auto* unknown : { "a", "Cb", "E#", "A ", "", "Am" })
        EXPECT_EQ (WebMessageHandler::keyNameToIndex (unknown), -1) << unknown;
}

TEST (PlaybackTimeTexts, LoopPointsInSeconds)
{
    struct Case { const char* text; double seconds; };
    const Case cases[] = {
        { "1:02:500", 62.5 },
        { "1:00:00:250", 3600.25 },
        { "1:00:00:000", 3600.0 },
        { "0:01:000", 1.0 },
        { "0:01:5", 1.005 },       // milliseconds always divide by 1000
        { "2", 120.0 },            // minutes only
        { "1:xx:500", 60.0 },      // an unreadable part ends the reading
        { "1:2:3:4:5", 62.003 },   // not exactly three colons: minutes, seconds, milliseconds
        { " 1: 2: 3", 62.003 },
        { "1.2.3", 62.003 },       // any separator
        { "-1:30:000", -30.0 },
        { "", 0.0 },
        { "abc", 0.0 },
        { "99999999999:00:000", 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (WebMessageHandler::parseTimeToSeconds (c.text), c.seconds, 1e-9) << c.text;
}

TEST_F (Playback, ReadsThatFailReportTheirOwnTextAndPlayNothing)
{
    served.server().clearLog();
    const auto url = served.url ("/files/tone44k.wav");
    struct Case { juce::String data; const char* error; };
    const Case cases[] = {
        { R"({"url": ")" + url + R"(", "bpm": "120", "key": "A"})", "No string dictionary supplied" },
        { R"({"url": 5, "ID": "x", "bpm": "120", "key": "A"})", "Value is not a string" },
        { R"([1, 2])", "This type is not an object" },
        { R"({"url": ")" + url + R"(", "ID": "x", "bpm": "120", "key": "A", "seek": 5})", "Value is not a float64" },
        { R"({"url": ")" + url + R"(", "ID": "x", "bpm": "120", "key": "A", "seek": null})", "Value is not a float64" },
        { R"({"url": ")" + url + R"(", "ID": "x", "bpm": "120", "key": "A", "seek": "abc"})", "invalid stod argument" },
        { R"({"url": ")" + url + R"(", "ID": "x", "bpm": "120", "key": "A", "seek": "nan"})", "invalid stod argument" },
        { R"({"url": ")" + url + R"(", "ID": "x", "bpm": "120", "key": "A", "seek": "-inf"})", "stod argument out of range" },
        { R"({"url": ")" + url + R"(", "ID": "x", "bpm": "120", "key": "A", "seek": 1e999})", "stod argument out of range" },
    };

    for (const auto& c : cases)
    {
        page->clear();
        send ("Plugin::playMP3", c.data);
        EXPECT_EQ (errors(), juce::StringArray (c.error)) << c.data;
    }

    pump (200);
    EXPECT_EQ (processor->getNumRunningLoads(), 0);
    EXPECT_EQ (processor->getCurrentMP3Id(), "");
    EXPECT_EQ (served.server().countGets ("/files/tone44k.wav"), 0);
}

TEST_F (Playback, FixedErrorTextsOfTheSettingRequests)
{
    struct Case { const char* request; const char* data; const char* error; };
    const Case cases[] = {
        { "Plugin::setKey", R"({"shift": "2"})", "No string dictionary supplied" },
        { "Plugin::setKey", R"({"key": "A", "shift": 2})", "Value is not a string" },
        { "Plugin::setKey", R"({"key": "A", "state": "on"})", "Value is not a bool" },
        { "Plugin::setKey", R"({"key": "C-"})", "Invalid key sent" },
        { "Plugin::setTranspose", R"({})", "Value is not a bool" },
        { "Plugin::setBPM", R"(120)", "Error parsing BPM from string." },
        { "Plugin::setBPM", R"("fast")", "Error parsing BPM from string." },
        { "Plugin::setBPM", R"("nan")", "Error parsing BPM from string." },
        { "Plugin::setTimestretch", R"({"factor": "2"})", "Error parsing timestretch from string." },
        { "Plugin::setTimestretch", R"({"state": true, "factor": "0"})", "Error parsing timestretch from string." },
        { "Plugin::setTimestretch", R"({"state": true, "factor": "-2"})", "Error parsing timestretch from string." },
        { "Plugin::setTimestretch", R"({"state": true, "factor": "inf"})", "Error parsing timestretch from string." },
        { "Plugin::setPitch", R"({"pitch": "up"})", "Error parsing pitch value" },
        { "Plugin::setPitch", R"({"pitch": 3})", "Error parsing pitch value" },
        { "Plugin::setVol", R"("loud")", "Error parsing volume from string." },
        { "Plugin::setVol", R"("1e99")", "Error parsing volume from string." },
        { "Plugin::setReverse", R"("yes")", "Error in handleSetReverse" },
        { "Plugin::setTonality", R"({"tonality": 1})", "Invalid tonality data" },
        { "Plugin::setTonality", R"({})", "Invalid tonality data" },
        { "Plugin::setTonality", R"("minor")", "Error in handleSetTonality" },
    };

    for (const auto& c : cases)
    {
        page->clear();
        send (c.request, c.data);
        EXPECT_EQ (errors(), juce::StringArray (c.error)) << c.request << " " << c.data;
    }

    // What failed changed nothing, except what came before the failure.
    EXPECT_EQ (value ("timestretch_factor"), 1.0f);
    EXPECT_EQ (value ("shift"), 0.0f);
    EXPECT_EQ (value ("volume"), 1.0f);
    EXPECT_EQ (value ("is_looping"), 1.0f); // set by the refused factors' "state" before the factor was read
}

TEST_F (Playback, SeekTextsAndNumbers)
{
    send ("Plugin::seek", R"("12.25")");
    EXPECT_FLOAT_EQ (value ("position"), 12.25f);

    send ("Plugin::seek", R"("-2.5")");
    EXPECT_EQ (value ("position"), 0.0f);

    const auto reported = eventsOf ("Web::onSeekChanged");
    ASSERT_EQ (reported.size(), 2u);
    EXPECT_DOUBLE_EQ ((double) reported[0].data, 12.25);
    EXPECT_DOUBLE_EQ ((double) reported[1].data, -2.5); // reported as asked, not clamped

    setValue ("position", 3.0f);
    page->clear();

    for (const auto* ignored : { "12", R"("abc")", R"("nan")", R"("inf")", "null", R"({"s": "1"})" })
        send ("Plugin::seek", ignored);

    EXPECT_EQ (value ("position"), 3.0f);
    EXPECT_TRUE (page->events.empty());
}

TEST_F (Playback, SetKeyStoresTheTextAndSetsKeyShiftAndSwitch)
{
    send ("Plugin::setKey", R"({"key": "-1"})");
    EXPECT_EQ (errors(), juce::StringArray ("Invalid key sent"));
    EXPECT_EQ (handler->getSelectedKeyText(), "-1");
    EXPECT_EQ (value ("key"), 0.0f);
    EXPECT_TRUE (eventsOf ("Web::onRenderProgress").empty());

    page->clear();
    send ("Plugin::setKey", R"({"key": "F#m", "state": false})");
    EXPECT_EQ (handler->getSelectedKeyText(), "F#m");
    EXPECT_EQ (value ("key"), 9.0f);
    EXPECT_EQ (value ("user_selected_key"), 9.0f);
    EXPECT_EQ (value ("should_pitch_shift"), 0.0f);

    send ("Plugin::setKey", R"({"key": "Ebm", "shift": "+2", "state": true})");
    EXPECT_EQ (value ("key"), 6.0f);
    EXPECT_EQ (value ("shift"), 2.0f);
    EXPECT_EQ (value ("should_pitch_shift"), 1.0f);

    // An empty or unreadable shift keeps the current one.
    send ("Plugin::setKey", R"({"key": "B", "shift": ""})");
    send ("Plugin::setKey", R"({"key": "B", "shift": "up"})");
    send ("Plugin::setKey", R"({"key": "B", "shift": "nan"})");
    EXPECT_EQ (value ("shift"), 2.0f);
    EXPECT_EQ (value ("key"), 2.0f);

    EXPECT_TRUE (errors().isEmpty());
    const auto progress = eventsOf ("Web::onRenderProgress");
    ASSERT_EQ (progress.size(), 5u);
    EXPECT_EQ (progress[0].data["id"].toString(), "");
    EXPECT_EQ ((double) progress[0].data["progress"], 0.0);
}

TEST_F (Playback, TimestretchPitchTransposeVolumeAndTonality)
{
    send ("Plugin::setTimestretch", R"({"state": true, "factor": "2"})");
    EXPECT_FLOAT_EQ (value ("timestretch_factor"), 0.5f);
    EXPECT_EQ (value ("is_looping"), 1.0f);
    EXPECT_EQ (value ("should_timestretch"), 1.0f);

    ASSERT_EQ (page->events.size(), 2u);
    EXPECT_EQ (page->events[0].eventType, "Web::onBPMChanged");
    EXPECT_DOUBLE_EQ ((double) page->events[0].data["bpm"], 120.0);
    EXPECT_EQ (page->events[1].eventType, "Web::onRenderProgress");

    page->clear();
    send ("Plugin::setTimestretch", R"({"state": false, "factor": "1"})");
    EXPECT_EQ (value ("is_looping"), 0.0f);
    EXPECT_EQ (value ("should_timestretch"), 0.0f);
    ASSERT_EQ (page->events.size(), 1u);
    EXPECT_EQ (page->events[0].eventType, "Web::onRenderProgress");

    send ("Plugin::setPitch", R"({"pitch": "+12"})");
    EXPECT_EQ (value ("shift"), 12.0f);
    EXPECT_EQ (value ("should_pitch_shift"), 1.0f);

    send ("Plugin::setTranspose", R"({"enabled": true})");
    EXPECT_EQ (value ("should_lock_key"), 1.0f);

    send ("Plugin::setVol", R"("0.25")");
    EXPECT_FLOAT_EQ (value ("volume"), 0.25f);

    send ("Plugin::setBPM", R"("98.5")");
    EXPECT_DOUBLE_EQ ((double) processor->getParameterManager().getState().getProperty ("bpm"), 98.5);
    EXPECT_EQ (value ("bpm"), 120.0f);

    send ("Plugin::setTonality", R"({"tonality": "minor"})");
    EXPECT_EQ (value ("user_selected_key_is_minor"), 1.0f);
    send ("Plugin::setTonality", R"({"tonality": "Minor"})");
    EXPECT_EQ (value ("user_selected_key_is_minor"), 0.0f);

    send ("Plugin::setLoop", "true");
    EXPECT_EQ (value ("is_looping"), 1.0f);
    send ("Plugin::setLoop", R"("false")");
    EXPECT_EQ (value ("is_looping"), 1.0f);

    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString (" | ");
}

TEST_F (Playback, ReverseNeedsAPlayer)
{
    send ("Plugin::setReverse", R"({"reverse": true})");
    EXPECT_EQ (value ("should_reverse"), 0.0f);
    EXPECT_TRUE (page->events.empty());

    processor->swapInPlayer (std::make_unique<SamplePlayer> (silence (1.0), 44100.0));

    send ("Plugin::setReverse", R"({"reverse": "true"})");
    EXPECT_EQ (value ("should_reverse"), 0.0f);

    send ("Plugin::setReverse", R"({"reverse": true})");
    EXPECT_EQ (value ("should_reverse"), 1.0f);
    {
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        EXPECT_TRUE (processor->getPlayerWhileLocked()->isReversed());
    }

    EXPECT_TRUE (page->events.empty());
}

TEST_F (Playback, FetchWithOneBadElementStartsNothing)
{
    const auto first = served.url ("/files/tone48k.wav?fetch=1");
    const auto second = served.url ("/files/tone48k.wav?fetch=2");

    send ("Plugin::fetchMP3s", R"({"files": [")" + first + R"(", 5]})");
    EXPECT_EQ (errors(), juce::StringArray ("Value is not a string"));

    page->clear();
    send ("Plugin::fetchMP3s", R"({"files": "x"})");
    send ("Plugin::fetchMP3s", R"({"files": null})");
    send ("Plugin::fetchMP3s", R"("files")");
    send ("Plugin::fetchMP3s", R"({})");
    EXPECT_EQ (errors(), juce::StringArray ({ "Invalid type", "This type doesn't have sub-elements", "This type is not an object" }));

    // While playback goes to the Bridge, the Bridge fetches.
    processor->routedToBridge = true;
    send ("Plugin::fetchMP3s", R"({"files": [")" + first + R"("]})");
    processor->routedToBridge = false;

    pump (300);
    EXPECT_EQ (served.server().countGets ("/files/tone48k.wav?fetch="), 0);
    EXPECT_FALSE (processor->isCachedOrPending (juce::URL (first)));

    send ("Plugin::fetchMP3s", R"({"files": [")" + first + R"(", ")" + second + R"("]})");
    EXPECT_TRUE (processor->isCachedOrPending (juce::URL (first)));
    EXPECT_TRUE (processor->isCachedOrPending (juce::URL (second)));
    EXPECT_TRUE (waitFor ([&] { return served.server().countGets ("/files/tone48k.wav?fetch=") == 2; }));
    EXPECT_TRUE (waitFor ([&] { return processor->getThreadPool().getNumJobs() == 0; }));
}
