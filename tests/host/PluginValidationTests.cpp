// Every built plug-in module, checked the way a plug-in validator checks one: loaded
// and unloaded again and again, its parameters walked from another thread while blocks
// run, its state round-tripped with random values, blocks at every common rate and at
// sizes from 1 to 4096 samples, and its editor opened and closed. Each block is watched
// for allocations, waits and non-finite samples (BlockProbe). Random values come from
// fixed seeds, which a failure names.

#include "tests/host/BlockProbe.h"
#include "tests/host/EditorWindow.h"
#include "tests/host/ModuleLifetime.h"
#include "tests/host/ParameterWalker.h"
#include "tests/host/PluginTestHost.h"
#include "tests/host/PluginWindows.h"
#include "tests/host/ValidatedModule.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaitForCondition.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double hostTempo = 120.0;

// Long enough for a page to load and a sample to arrive on a loaded machine.
constexpr int soundTimeoutMs = 20000;
constexpr int windowTimeoutMs = 20000;

// The first block after each preparation is run but not watched: JUCE's VST3 host grows
// its map of the buffer's channels there (the host's allocation, not the module's). From
// the next block on, every allocation counts.
constexpr int hostWarmUpBlocks = 1;

// A level that only a playing sample reaches (the served tone peaks at 0.5).
constexpr float soundLevel = 0.01f;

bool hasDisplay()
{
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr && *d != 0;
}

std::string seedText (juce::int64 seed)
{
    return "seed " + std::to_string (seed);
}

// A pass of the message loop: while blocks run, the host's message thread goes on.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

//==============================================================================
/** The served sample: 2 s of a 440 Hz tone at 44.1 kHz, said to be at 90 BPM in A. */
bool writeToneSample (const juce::File& file)
{
    constexpr double rate = 44100.0;
    constexpr int numSamples = 2 * 44100;

    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto value = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0)
                                                                       : nullptr);

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

// Once loaded, the page asks for tempo sync (the 90 BPM sample stretched to the host's
// 120), a key shift of three semitones, and the sample, as the catalogue does when one
// is clicked: the engine's stretch and pitch paths both run.
juce::String samplePage (const juce::String& sampleURL)
{
    return R"html(<!doctype html><html><head><script>
(function () {
  function play () {
    if (typeof window.sendMessageToPlugin !== 'function') { setTimeout (play, 50); return; }
    window.sendMessageToPlugin ({ eventType: 'Plugin::setTimestretch', data: { state: true, factor: '1' } });
    window.sendMessageToPlugin ({ eventType: 'Plugin::setPitch', data: { pitch: '+3' } });
    window.sendMessageToPlugin ({ eventType: 'Plugin::playMP3',
                                  data: { url: ')html" + sampleURL + R"html(', ID: 'validation', bpm: '90', key: 'A' } });
  }
  window.addEventListener ('load', play);
})();
</script></head><body>catalogue</body></html>)html";
}

// A page that tells the server it runs, ten times a second.
const char* pingingPage = R"html(<!doctype html><html><head><script>
setInterval (function () { fetch ('/ping').catch (function () {}); }, 100);
</script></head><body>catalogue</body></html>)html";

int countPings (const LocalPageServer& server)
{
    int pings = 0;

    for (const auto& request : server.getRequests())
        pings += request.path == "/ping" ? 1 : 0;

    return pings;
}

//==============================================================================
/** The ranges of the hidden values the products store, by id; the state check draws
    its random values inside them. An id not listed gets values between 0 and 1. */
struct HiddenRange
{
    float start, end, interval;
};

const std::map<juce::String, HiddenRange>& hiddenRanges()
{
    static const std::map<juce::String, HiddenRange> ranges {
        { "position", { 0.0f, 1000.0f, 0.01f } },
        { "volume", { 0.0f, 1.0f, 0.01f } },
        { "key", { 0.0f, 11.0f, 1.0f } },
        { "user_selected_key", { 0.0f, 11.0f, 1.0f } },
        { "shift", { -12.0f, 12.0f, 1.0f } },
        { "timestretch_factor", { 0.5f, 2.0f, 0.01f } },
        { "bpm", { 20.0f, 400.0f, 0.1f } },
        { "is_playing", { 0.0f, 1.0f, 1.0f } },
        { "is_looping", { 0.0f, 1.0f, 1.0f } },
        { "should_pitch_shift", { 0.0f, 1.0f, 1.0f } },
        { "should_lock_key", { 0.0f, 1.0f, 1.0f } },
        { "should_timestretch", { 0.0f, 1.0f, 1.0f } },
        { "should_reverse", { 0.0f, 1.0f, 1.0f } },
        { "user_selected_key_is_minor", { 0.0f, 1.0f, 1.0f } },
        { "is_connected_to_bridge", { 0.0f, 1.0f, 1.0f } },
        { "is_pitch_linked_to_key", { 0.0f, 1.0f, 1.0f } },
        { "override_bypass_timestretch", { 0.0f, 1.0f, 1.0f } },
    };

    return ranges;
}

float randomHiddenValue (const juce::String& id, juce::Random& random)
{
    const auto found = hiddenRanges().find (id);
    const auto range = found != hiddenRanges().end() ? found->second : HiddenRange { 0.0f, 1.0f, 0.0f };
    const auto value = range.start + random.nextFloat() * (range.end - range.start);

    if (range.interval <= 0.0f)
        return value;

    return juce::jlimit (range.start, range.end,
                         range.start + std::round ((value - range.start) / range.interval) * range.interval);
}

std::map<juce::String, double> hiddenValuesIn (const juce::ValueTree& tree)
{
    std::map<juce::String, double> values;

    for (const auto& child : tree)
        if (child.hasType ("hidden_param"))
            values[child["param_name"].toString()] = (double) child["param_val"];

    return values;
}

//==============================================================================
class PluginValidation : public ::testing::TestWithParam<ValidatedModule>
{
protected:
    void TearDown() override
    {
        probe.reset();
        host.reset();
        audioServer.reset();

        if (folder != juce::File())
            folder.deleteRecursively();
    }

    const ValidatedModule& module() const { return GetParam(); }

    /** A fresh host with a fresh instance, prepared, its transport playing. */
    void load (double rate = 48000.0, int blockSize = 512)
    {
        probe.reset();
        host = std::make_unique<PluginTestHost> (module().format, module().file());
        const auto loaded = host->load (rate, blockSize);
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();

        auto& playHead = host->getPlayHead();
        playHead.setTempo (hostTempo);
        playHead.setPlaying (true);

        auto* h = host.get();
        probe = std::make_unique<BlockProbe> (audioThread, host->getPlugin().getTotalNumOutputChannels(),
                                              [h] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { h->processBlock (b, m); });
    }

    /** Makes the loaded instance play a sample, stretched and shifted, as the module's
        row says it can; returns when it sounds. Modules without a way do nothing. */
    void startSample()
    {
        if (module().sample == ValidatedModule::Sample::none)
            return;

        ASSERT_TRUE (hasDisplay()) << "the catalogue page needs an X display (run under xvfb-run)";

        folder = TestEnvironment::home().getChildFile ("served");
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (writeToneSample (folder.getChildFile ("tone90.wav")));
        audioServer = std::make_unique<LocalHttpServer> (folder);
        ASSERT_TRUE (audioServer->isRunning());

        auto& pages = catalogueServer();
        ASSERT_TRUE (pages.isRunning());
        pages.setPage ("/catalogue", samplePage (audioServer->url ("/files/tone90.wav")));

        EditorWindow editor (host->getPlugin());
        ASSERT_TRUE (editor.isOpen());

        // The host plays on while the page loads and the sample arrives, and every block
        // is watched, the one that first plays the sample at its new pitch and tempo too.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) soundTimeoutMs;
        auto heard = probe->run ({ 512 }, hostWarmUpBlocks, pumpMessages).peak > soundLevel;

        while (! heard && juce::Time::getMillisecondCounter() < deadline)
        {
            const auto findings = probe->run ({ 512 }, 0, pumpMessages);
            heard = findings.peak > soundLevel;
            EXPECT_TRUE (findings.clean()) << (heard ? "in the block that first played the sample: " : "while the sample arrived: ")
                                           << findings.describe();
        }

        ASSERT_TRUE (heard) << "no sound within " << soundTimeoutMs << " ms; the sample was fetched "
                            << audioServer->countGets ("/files/") << " times";
    }

    std::unique_ptr<PluginTestHost> host;
    AudioThreadStandIn audioThread;
    std::unique_ptr<BlockProbe> probe;

    juce::File folder;
    std::unique_ptr<LocalHttpServer> audioServer;
};

// A host loads a plug-in, plays a little and removes it, many times in one session;
// every round must find the module and give a working instance again.
TEST_P (PluginValidation, LoadsAndUnloadsTenTimes)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        load();
        ASSERT_FALSE (HasFatalFailure());

        const auto findings = probe->run (BlockProbe::varyingSizes (8, 512, round), hostWarmUpBlocks);
        EXPECT_TRUE (findings.clean()) << findings.describe();
    }

    probe.reset();
    host.reset();
}

// JUCE's VST3 host keeps a module loaded until it shuts down, so the instances above
// come and go in a module that stays: here the module itself leaves the process and
// comes back, through its bare entry points, as a scanner loads it.
TEST_P (PluginValidation, ModuleLeavesTheProcessWhenUnloadedTenTimes)
{
    const auto binary = ModuleLifetime::binaryOf (module().format, module().file());
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    if (ModuleLifetime::isMapped (binary))
        GTEST_SKIP() << "an earlier test's host keeps the module loaded (ctest runs each test alone)";

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto error = ModuleLifetime::loadAndUnload (module().format, binary);
        ASSERT_TRUE (error.empty()) << error;
        ASSERT_FALSE (ModuleLifetime::isMapped (binary)) << "the module stays in the process after it was unloaded";
    }
}

// The rates and sizes hosts use: every rate from 22.05 to 192 kHz, blocks prepared
// from 1 to 4096 samples and varying per call below that, with the engine stretching
// and shifting a playing sample. No block may allocate, wait or leave NaN or infinity.
TEST_P (PluginValidation, EveryRateAndBlockSizeRunsWithoutAllocationWaitOrNonFiniteOutput)
{
    load();
    ASSERT_FALSE (HasFatalFailure());
    startSample();
    ASSERT_FALSE (HasFatalFailure());

    constexpr double seconds = 0.2; // of audio at each set-up
    juce::int64 seed = 100;

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto loudest = 0.0f;

        for (const auto maxBlock : { 1, 64, 512, 4096 })
        {
            ++seed;
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, blocks up to " + std::to_string (maxBlock) + ", " + seedText (seed));
            host->prepare (rate, maxBlock);

            const auto count = juce::jmax (4, (int) (rate * seconds) / juce::jmax (1, maxBlock / 2));
            const auto findings = probe->run (BlockProbe::varyingSizes (count, maxBlock, seed), hostWarmUpBlocks, pumpMessages);
            EXPECT_TRUE (findings.clean()) << findings.describe();
            loudest = juce::jmax (loudest, findings.peak);
        }

        if (module().sample != ValidatedModule::Sample::none)
        {
            EXPECT_GT (loudest, soundLevel) << "the sample fell silent at " << rate << " Hz";
        }
    }
}

// Automation or a control surface sets parameters on a thread of its own while the
// audio thread runs blocks and the message thread reads the parameters' texts.
TEST_P (PluginValidation, ParameterWalkFromAnotherThreadWhileBlocksRun)
{
    load();
    ASSERT_FALSE (HasFatalFailure());
    startSample();
    ASSERT_FALSE (HasFatalFailure());

    const auto& parameters = host->getPlugin().getParameters();
    ASSERT_FALSE (parameters.isEmpty());

    const auto readTexts = [&parameters]
    {
        for (auto* p : parameters)
            (void) p->getCurrentValueAsText();

        pumpMessages();
    };

    for (const juce::int64 seed : { 1, 2, 3 })
    {
        SCOPED_TRACE (seedText (seed));
        ParameterWalker walker (parameters, seed);

        // The walk is under way before the blocks start, and goes on during them.
        ASSERT_TRUE (waitForCondition ([&] { return walker.steps() >= 100; }));
        const auto stepsBefore = walker.steps();

        const auto findings = probe->run (BlockProbe::varyingSizes (400, 512, seed), hostWarmUpBlocks, readTexts);
        const auto stepsDuring = walker.steps() - stepsBefore;
        walker.stop();

        EXPECT_TRUE (findings.clean()) << findings.describe();
        EXPECT_GT (stepsDuring, 100) << "the walk hardly overlapped the blocks";

        for (auto* p : parameters)
        {
            const auto value = p->getValue();
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << p->getName (100) << " reads " << value;
            EXPECT_TRUE (p->getCurrentValueAsText().isNotEmpty()) << p->getName (100);
        }
    }
}

// A project saved with any values reopens with them: random host values set through
// the host, random hidden values written into the saved blob (a host cannot reach
// them), restored into the instance after it moved on to other values and into a fresh
// one; both then hold, and save again, the same values.
TEST_P (PluginValidation, StateRoundTripsRandomHostAndHiddenValues)
{
    const auto setRandomHostValues = [] (PluginTestHost& h, juce::Random& random)
    {
        for (auto* p : h.getPlugin().getParameters())
            p->setValue (random.nextFloat());
    };

    const auto hostValues = [] (PluginTestHost& h)
    {
        std::vector<float> values;

        for (auto* p : h.getPlugin().getParameters())
            values.push_back (p->getValue());

        return values;
    };

    for (const juce::int64 seed : { 7, 8, 9 })
    {
        SCOPED_TRACE (seedText (seed));
        juce::Random random (seed);

        load();
        ASSERT_FALSE (HasFatalFailure());
        setRandomHostValues (*host, random);
        probe->run ({ 64 });

        const auto saved = host->saveState();
        auto tree = PluginTestHost::readProcessorTree (module().format, saved);
        ASSERT_TRUE (tree.isValid()) << "the saved state holds no tree";

        for (auto child : tree)
            if (child.hasType ("hidden_param"))
                child.setProperty ("param_val", (double) randomHiddenValue (child["param_name"].toString(), random), nullptr);

        const auto written = hiddenValuesIn (tree);
        ASSERT_FALSE (written.empty()) << "the saved state holds no hidden values";
        const auto blob = PluginTestHost::withProcessorTree (module().format, saved, tree);

        setRandomHostValues (*host, random);
        probe->run ({ 64 });
        host->restoreState (blob);

        PluginTestHost fresh (module().format, module().file());
        const auto loaded = fresh.load();
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        fresh.restoreState (blob);

        BlockProbe freshProbe (audioThread, fresh.getPlugin().getTotalNumOutputChannels(),
                               [&fresh] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { fresh.processBlock (b, m); });

        for (auto* instance : { host.get(), &fresh })
        {
            SCOPED_TRACE (instance == &fresh ? "the fresh instance" : "the instance that saved");
            const auto findings = (instance == &fresh ? freshProbe : *probe).run ({ 64, 64 }, hostWarmUpBlocks);
            EXPECT_TRUE (findings.clean()) << findings.describe();

            const auto restored = PluginTestHost::readProcessorTree (module().format, instance->saveState());
            ASSERT_TRUE (restored.isValid());
            const auto read = hiddenValuesIn (restored);
            EXPECT_EQ (read.size(), written.size());

            for (const auto& [id, value] : written)
            {
                const auto found = read.find (id);
                ASSERT_NE (found, read.end()) << id;
                EXPECT_DOUBLE_EQ (found->second, value) << id;
            }
        }

        const auto expected = hostValues (*host);
        const auto actual = hostValues (fresh);
        ASSERT_EQ (actual.size(), expected.size());

        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-6f) << host->getPlugin().getParameters()[(int) i]->getName (100);
    }
}

// The editor opens, shows the plug-in's own window and draws in it (a web editor loads
// its page), blocks run clean meanwhile, and closing takes every window of the
// plug-in's off the display; twice over, as users do.
TEST_P (PluginValidation, EditorOpensAndClosesTwice)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto webPage = module().editor == ValidatedModule::Editor::webPage;
    auto& pages = catalogueServer();

    if (webPage)
        pages.setPage ("/catalogue", pingingPage);

    load();
    ASSERT_FALSE (HasFatalFailure());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        EditorWindow editor (host->getPlugin());
        ASSERT_TRUE (editor.isOpen());

        PluginWindows windows (editor.hostWindow());
        ASSERT_TRUE (windows.hasDisplay());

        const auto drawn = [&windows]
        {
            for (const auto& w : windows.viewable())
                if (w.width > 10 && w.height > 10 && windows.coloursIn (w) > 1)
                    return true;

            return false;
        };

        EXPECT_TRUE (runMessageLoopUntil (drawn, windowTimeoutMs)) << "the plug-in's window never showed a drawing";


        if (webPage)
        {
            const auto pingsBefore = countPings (pages);
            EXPECT_TRUE (runMessageLoopUntil ([&] { return countPings (pages) >= pingsBefore + 3; }, windowTimeoutMs))
                << "the page does not run";
        }

        const auto findings = probe->run (BlockProbe::varyingSizes (100, 512, round), hostWarmUpBlocks, pumpMessages);
        EXPECT_TRUE (findings.clean()) << findings.describe();

        editor.close();
        EXPECT_TRUE (runMessageLoopUntil ([&windows] { return windows.viewable().empty(); }, windowTimeoutMs))
            << windows.viewable().size() << " windows of the plug-in's still show after it closed";
    }
}

INSTANTIATE_TEST_SUITE_P (Modules, PluginValidation, ::testing::ValuesIn (validatedModules()),
                          [] (const auto& instance) { return std::string (instance.param.name); });
} // namespace
