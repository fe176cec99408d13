#include "tests/host/PluginTestHost.h"
#include "tests/support/AudioThreadStandIn.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>


#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

// Names the format in test listings; defined beside the other host tests.
void PrintTo (PluginTestHost::Format, std::ostream*);

namespace
{
using Format = PluginTestHost::Format;

constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr double hostTempo = 120.0;

// The served sample: 2 s at 44.1 kHz, a 440 Hz tone for the first second and silence
// for the second. The tone's onset marks where each pass of the sample begins, so the
// host can see when the sample's start comes round without knowing the engine's state.
constexpr double sampleRate = 44100.0;
constexpr double sampleSeconds = 2.0;
constexpr double toneSeconds = 1.0;
constexpr double toneFrequency = 440.0;
constexpr double sampleTempo = 90.0;

// A 90 BPM sample on a 120 BPM host: every second of the sample lasts 0.75 s.
constexpr double stretch = sampleTempo / hostTempo;
constexpr double passSeconds = sampleSeconds * stretch;
constexpr double toneOutputSeconds = toneSeconds * stretch;

// Long enough for the page to load and the sample to arrive on a loaded machine.
constexpr int soundTimeoutMs = 15000;

// Enough host time after the first sound for two whole passes and the silences around them.
constexpr double recordSeconds = 2.0 * passSeconds + 1.0;

bool writeMarkedSample (const juce::File& file)
{
    const auto numSamples = (int) (sampleSeconds * sampleRate);
    const auto toneSamples = (int) (toneSeconds * sampleRate);
    const auto fade = (int) (0.005 * sampleRate); // no click at the tone's edges

    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();

    for (int i = 0; i < toneSamples; ++i)
    {
        const auto edge = juce::jmin (1.0, juce::jmin (i, toneSamples - 1 - i) / (double) fade);
        const auto value = (float) (0.5 * edge * std::sin (juce::MathConstants<double>::twoPi * toneFrequency * i / sampleRate));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

// Once loaded, the page switches tempo sync on (which makes samples loop) and asks for
// the sample, as the catalogue does when one is clicked.
juce::String playingPage (const juce::String& sampleURL)
{
    return R"html(<!doctype html><html><head><script>
(function () {
  function play () {
    if (typeof window.sendMessageToPlugin !== 'function') { setTimeout (play, 50); return; }
    window.sendMessageToPlugin ({ eventType: 'Plugin::setTimestretch', data: { state: true, factor: '1' } });
    window.sendMessageToPlugin ({ eventType: 'Plugin::playMP3',
                                  data: { url: ')html" + sampleURL + R"html(', ID: 'marked', bpm: '90', key: 'A' } });
  }
  window.addEventListener ('load', play);
})();
</script></head><body>catalogue</body></html>)html";
}

//==============================================================================
/** RMS of the left channel in short windows: the envelope in which the passes are found. */
struct Envelope
{
    static constexpr int window = 240; // 5 ms at 48 kHz

    explicit Envelope (const std::vector<float>& samples)
    {
        for (size_t start = 0; start + window <= samples.size(); start += window)
        {
            double sum = 0.0;

            for (size_t i = start; i < start + window; ++i)
                sum += (double) samples[i] * samples[i];

            rms.push_back (std::sqrt (sum / window));
        }
    }

    double peak() const
    {
        double p = 0.0;

        for (auto r : rms)
            p = juce::jmax (p, r);

        return p;
    }

    /** The silences between the tones: runs of at least 100 ms below the threshold
        (the stretched tone has dips of a few ms that are not silences). Each run's
        first window is a tone's end and the window after it a pass's start; runs
        touching either end of the recording are left out. */
    struct Silence
    {
        size_t first, end;
    };

    std::vector<Silence> silences (double threshold) const
    {
        constexpr size_t minimumRun = 20;
        std::vector<Silence> found;
        size_t i = 0;

        while (i < rms.size())
        {
            if (rms[i] >= threshold)
            {
                ++i;
                continue;
            }

            auto end = i;

            while (end < rms.size() && rms[end] < threshold)
                ++end;

            if (i > 0 && end < rms.size() && end - i >= minimumRun)
                found.push_back ({ i, end });

            i = end;
        }

        return found;
    }

    /** The envelope as runs of sound and silence with their lengths in ms, for a
        failure message: what was heard instead of the passes. */
    std::string describe (double threshold) const
    {
        std::string text;
        size_t i = 0;

        while (i < rms.size())
        {
            const auto loud = rms[i] >= threshold;
            auto end = i;

            while (end < rms.size() && (rms[end] >= threshold) == loud)
                ++end;

            text += (loud ? "sound " : "silence ") + std::to_string ((end - i) * 5) + " ms; ";
            i = end;
        }

        return text;
    }

    std::vector<double> rms;
};

/** Frequency from the rising zero crossings of samples[begin, end), interpolated. */
double frequencyOf (const std::vector<float>& samples, size_t begin, size_t end)
{
    std::optional<double> first;
    double last = 0.0;
    int crossings = 0;

    for (auto i = begin + 1; i < end; ++i)
    {
        const auto a = samples[i - 1], b = samples[i];

        if (a < 0.0f && b >= 0.0f)
        {
            const auto at = (double) (i - 1) + (double) a / (double) (a - b);

            if (! first.has_value())
                first = at;

            last = at;
            ++crossings;
        }
    }

    if (crossings < 2)
        return 0.0;

    return (crossings - 1) * hostRate / (last - *first);
}

//==============================================================================
class EndToEndPlayback : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";

        // The test's own home folder, so that parallel runs never share the served file.
        folder = TestEnvironment::home().getChildFile ("served");
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (writeMarkedSample (folder.getChildFile ("marked90.wav")));

        audioServer = std::make_unique<LocalHttpServer> (folder);
        ASSERT_TRUE (audioServer->isRunning());
        ASSERT_TRUE (pageServer.isRunning());

        // The process's catalogue: a plug-in module fixes the address on first use and may
        // stay loaded from one test to the next, so every test serves its page there.
        pageServer.setPage ("/catalogue", playingPage (audioServer->url ("/files/marked90.wav")));
    }

    void TearDown() override
    {
        closeEditor();
        host.reset();
        audioServer.reset();

        if (folder != juce::File())
            folder.deleteRecursively();
    }

    void openEditor()
    {
        editor.reset (host->getPlugin().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        window = std::make_unique<juce::DocumentWindow> ("Vorn", juce::Colours::black, 0);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
    }

    void closeEditor()
    {
        if (window != nullptr)
            window->clearContentComponent();

        window.reset();

        if (editor != nullptr)
            host->getPlugin().editorBeingDeleted (editor.get());

        editor.reset();
    }

    /** Runs one block on the stand-in audio thread, as a host does, while this (the
        message) thread waits; keeps the block's left channel and returns its peak. */
    float runBlock()
    {
        audioThread.run ([this] { buffer.clear(); host->processBlock (buffer, midi); });
        const auto* left = buffer.getReadPointer (0);
        output.insert (output.end(), left, left + blockSize);
        return buffer.getMagnitude (0, blockSize);
    }

    juce::File folder;
    LocalPageServer& pageServer = catalogueServer();
    std::unique_ptr<LocalHttpServer> audioServer;
    std::unique_ptr<PluginTestHost> host = std::make_unique<PluginTestHost> (GetParam());
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    AudioThreadStandIn audioThread;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    std::vector<float> output; // left channel from host position 0
};

// A sample chosen on the catalogue page plays in the host: it arrives over HTTP, sounds
// at its own pitch, and its passes follow the host's tempo and timeline.
TEST_P (EndToEndPlayback, ASampleThePagePlaysFollowsTheHostTempoAtItsOwnPitch)
{
    const auto loaded = host->load (hostRate, blockSize);
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();

    auto& playHead = host->getPlayHead();
    playHead.setTempo (hostTempo);
    playHead.setPositionSamples (0);
    playHead.setPlaying (true);

    openEditor();
    ASSERT_FALSE (HasFatalFailure());

    // The host plays on while the page loads and the sample is fetched and decoded.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) soundTimeoutMs;
    auto heard = false;

    while (! heard && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        heard = runBlock() > 0.01f;
    }

    ASSERT_TRUE (heard) << "no sound within " << soundTimeoutMs << " ms; the page was fetched "
                        << pageServer.getRequests().size() << " times, the sample "
                        << audioServer->countGets ("/files/") << " times";
    const auto firstSound = output.size() - (size_t) blockSize;

    for (int i = 0; i < (int) (recordSeconds * hostRate / blockSize); ++i)
    {
        if (i % 32 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        runBlock();
    }

    // Everything from the first sound on, in windows whose index gives the host time.
    const std::vector<float> heardPart (output.begin() + (std::ptrdiff_t) firstSound, output.end());
    const Envelope envelope (heardPart);
    const auto threshold = 0.3 * envelope.peak();
    ASSERT_GT (envelope.peak(), 0.1) << "the tone is far quieter than the sample";

    const auto silences = envelope.silences (threshold);
    ASSERT_GE (silences.size(), 2u) << "fewer than two passes began: " << envelope.describe (threshold);

    const auto secondsAt = [&] (size_t windowIndex)
    {
        return (double) (firstSound + windowIndex * Envelope::window) / hostRate;
    };

    for (size_t k = 0; k < silences.size(); ++k)
    {
        const auto passStart = secondsAt (silences[k].end);
        SCOPED_TRACE ("pass starting at " + std::to_string (passStart) + " s");

        // A pass lasts 1.5 s, not the sample's own 2 s, and the tone in it 0.75 s.
        if (k + 1 < silences.size())
        {
            EXPECT_NEAR (secondsAt (silences[k + 1].end) - passStart, passSeconds, 0.03);
            EXPECT_NEAR (secondsAt (silences[k + 1].first) - passStart, toneOutputSeconds, 0.03);
        }

        // Passes begin where the host's timeline says the sample starts again.
        const auto phase = std::fmod (passStart, passSeconds);
        EXPECT_LT (juce::jmin (phase, passSeconds - phase), 0.03);
    }

    // Stretched in time only: no key shift is asked for, so the tone stays at 440 Hz
    // (a plain speed-up would give 587 Hz).
    const auto toneStart = firstSound + silences[0].end * Envelope::window + (size_t) (0.1 * hostRate);
    const auto toneEnd = toneStart + (size_t) (0.5 * hostRate);
    ASSERT_LE (toneEnd, output.size());
    EXPECT_NEAR (frequencyOf (output, toneStart, toneEnd), toneFrequency, 4.0);
}

INSTANTIATE_TEST_SUITE_P (Formats, EndToEndPlayback, ::testing::Values (Format::vst3, Format::vst2),
                          [] (const auto& instance) { return PluginTestHost::getName (instance.param).toStdString(); });
} // namespace
