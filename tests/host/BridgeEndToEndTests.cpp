#include "tests/host/PluginTestHost.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LocalPageServer.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The real desktop program, started as its own process on its own display, against a
// catalogue page of the test's, and Vorn Bridge in the test host. Both use the
// program's own Bridge-link port, so the suite holds the lock on the real ports.

namespace
{
constexpr int blockSize = 512;
constexpr double hostRate = 44100.0;

bool writeTone (const juce::File& file)
{
    constexpr int numSamples = 44100 * 4;
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto value = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0) : nullptr);

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

/** The page: it tells the test every event it receives (as a request for
    /event?<json>), and runs the commands the test puts at /command as they change. */
juce::String cataloguePage()
{
    return R"html(<!doctype html><html><head><script>
(function () {
  window.receiveMessageFromPlugin = function (m) {
    fetch ('/event?' + encodeURIComponent (JSON.stringify (m))).catch (function () {});
  };
  var done = '';
  function poll () {
    fetch ('/command?' + Date.now ()).then (function (r) { return r.text (); }).then (function (t) {
      if (t !== done && typeof window.sendMessageToPlugin === 'function') {
        done = t;
        JSON.parse (t).forEach (function (m) { window.sendMessageToPlugin (m); });
      }
    }).catch (function () {}).then (function () { setTimeout (poll, 100); });
  }
  window.addEventListener ('load', poll);
})();
</script></head><body>catalogue</body></html>)html";
}

class BridgeEndToEndRealPorts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto folder = TestEnvironment::home().getChildFile ("served");
        folder.createDirectory();
        ASSERT_TRUE (writeTone (folder.getChildFile ("tone.wav")));
        audio = std::make_unique<LocalHttpServer> (folder);
        ASSERT_TRUE (audio->isRunning());

        pages.setPage ("/catalogue", cataloguePage());
        command ("[]");
        ASSERT_TRUE (pages.isRunning());
    }

    void TearDown() override { stopProgram(); }

    void command (const juce::String& json) { pages.setPage ("/command", json); }

    bool startProgram()
    {
        // The program reads the catalogue's address from the environment it inherits.
        ::setenv ("VORN_CATALOGUE_URL", pages.url ("/catalogue").toRawUTF8(), 1);
        program = std::make_unique<juce::ChildProcess>();
        return program->start (juce::StringArray { VORN_STANDALONE_PATH }, 0);
    }

    void stopProgram()
    {
        if (program != nullptr)
            program->kill();

        if (program != nullptr)
            program->waitForProcessToFinish (10000);

        program.reset();
    }

    /** The page's events of that type so far (after the first `since` requests), newest last. */
    std::vector<juce::var> events (const juce::String& type, size_t since = 0) const
    {
        std::vector<juce::var> found;
        const auto requests = pages.getRequests();

        for (size_t i = since; i < requests.size(); ++i)
            if (const auto& r = requests[i]; r.path.startsWith ("/event?"))
            {
                const auto event = juce::JSON::parse (juce::URL::removeEscapeChars (r.path.fromFirstOccurrenceOf ("?", false, false)));

                if (event["eventType"].toString() == type)
                    found.push_back (event["data"]);
            }

        return found;
    }

    /** Runs host blocks (with the message loop between) until `done` or the time is up. */
    bool runUntil (const std::function<bool (float peak)>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            host.processBlock (buffer, midi);

            if (done (buffer.getMagnitude (0, blockSize)))
                return true;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return false;
    }

    /** The page's events, one a line, for a failure's message. */
    juce::String pageLog() const
    {
        juce::StringArray lines;

        for (const auto& r : pages.getRequests())
            if (r.path.startsWith ("/event?"))
                lines.add (juce::URL::removeEscapeChars (r.path.fromFirstOccurrenceOf ("?", false, false)).substring (0, 200));

        return lines.joinIntoString ("\n");
    }

    bool statusIs (bool running, bool server, bool connected) const
    {
        const auto all = events ("Web::onBridgeStatus");
        return ! all.empty() && (bool) all.back()["isBridgePluginRunning"] == running
            && (bool) all.back()["isServerRunning"] == server && (bool) all.back()["isConnectedToBridge"] == connected;
    }

    juce::String playCommands() const
    {
        return R"([{"eventType":"Plugin::setConnectedToBridge","data":true},
                   {"eventType":"Plugin::playMP3","data":{"url":")" + audio->url ("/files/tone.wav")
             + R"(","ID":"e2e-tone","bpm":"120","key":"A"}},
                   {"eventType":"Plugin::getBridgeStatus","data":{}}])";
    }

    LocalPageServer pages;
    std::unique_ptr<LocalHttpServer> audio;
    std::unique_ptr<juce::ChildProcess> program;
    PluginTestHost host { PluginTestHost::Format::vst3, juce::File (VORN_BRIDGE_VST3_PATH) };
};
} // namespace

TEST_F (BridgeEndToEndRealPorts, TheProgramsPreviewsPlayInTheBridgeAndStopWithTheProgram)
{
    ASSERT_TRUE (host.load (hostRate, blockSize).wasOk());
    ASSERT_TRUE (startProgram());

    // The page asks for the status until the Bridge has connected to the program.
    command (R"([{"eventType":"Plugin::setConnectedToBridge","data":true},{"eventType":"Plugin::getBridgeStatus","data":{}}])");
    const auto askAgain = [this, n = 0] (float) mutable
    {
        if (++n % 50 == 0)
            command (R"([{"eventType":"Plugin::getBridgeStatus","data":{"n":)" + juce::String (n) + "}}]");

        return statusIs (true, true, true);
    };
    ASSERT_TRUE (runUntil (askAgain, 30000)) << "the page never saw the Bridge connected";

    // A preview the page plays sounds in the Bridge, and the page hears of its position.
    command (playCommands());
    ASSERT_TRUE (runUntil ([] (float peak) { return peak > 0.1f; }, 15000)) << "the Bridge never played the preview; the page saw:\n" << pageLog();
    const auto movedOn = [this] (float)
    {
        for (const auto& position : events ("Web::onSeekChanged"))
            if ((double) position > 0.0)
                return true;

        return false;
    };
    ASSERT_TRUE (runUntil (movedOn, 5000)) << "the page never heard the Bridge's position; it saw:\n" << pageLog();

    // The user's switch back to the program silences the Bridge.
    command (R"([{"eventType":"Plugin::setConnectedToBridge","data":false}])");
    ASSERT_TRUE (runUntil ([] (float peak) { return peak == 0.0f; }, 5000));

    // Routed again and playing; then the program goes: silent at the next block.
    command (playCommands() + " ");
    ASSERT_TRUE (runUntil ([] (float peak) { return peak > 0.1f; }, 15000));
    stopProgram();
    ASSERT_TRUE (runUntil ([] (float peak) { return peak == 0.0f; }, 5000));

    // Started again, the program has its Bridge back within about 6 s of listening.
    const auto before = pages.getRequests().size();
    ASSERT_TRUE (startProgram());
    command (R"([{"eventType":"Plugin::getBridgeStatus","data":{"again":1}}])");
    const auto askOnce = [this, before, n = 0] (float) mutable
    {
        if (++n % 50 == 0)
            command (R"([{"eventType":"Plugin::getBridgeStatus","data":{"m":)" + juce::String (n) + "}}]");

        const auto all = events ("Web::onBridgeStatus", before);
        return ! all.empty() && (bool) all.back()["isBridgePluginRunning"];
    };
    const auto restarted = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runUntil (askOnce, 30000)) << "the Bridge did not reconnect to the restarted program";

    // The page loads and asks within the same time, so this bounds the reconnection
    // from above: the client retries every 2 s after a loss, doubled after a failure.
    EXPECT_LT (juce::Time::getMillisecondCounter() - restarted, 15000u);
}
