#include "tests/host/PluginTestHost.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

// Names the format in test listings (ctest shows the parameter beside each test).
void PrintTo (PluginTestHost::Format format, std::ostream* os)
{
    *os << PluginTestHost::getName (format);
}

namespace
{
using Format = PluginTestHost::Format;

// The gains' range as the host sees it through the normalised 0..1 value.
const juce::NormalisableRange<float> gainRange { -48.0f, 48.0f, 0.1f };

enum ParameterIndex
{
    powerIndex,
    hostBypassIndex,
    inputGainIndex,
    outputGainIndex
};

juce::AudioProcessorParameter& parameter (PluginTestHost& host, int index)
{
    return *host.getPlugin().getParameters()[index];
}

juce::ValueTree findHiddenValue (const juce::ValueTree& state, const juce::String& id)
{
    for (const auto& child : state)
        if (child.hasType ("hidden_param") && child["param_name"].toString() == id)
            return child;

    return {};
}

void runBlock (PluginTestHost& host, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    host.processBlock (buffer, midi);
}

//==============================================================================
class PluginHost : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const auto result = host.load();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    PluginTestHost host { GetParam() };
};

TEST_P (PluginHost, ScannerFindsOneStereoInstrument)
{
    const auto types = host.scan();
    ASSERT_EQ (types.size(), 1);

    const auto& type = *types.getFirst();
    // VST2 hosts name a module after its file and show the plug-in's own name beside it.
    EXPECT_EQ (type.descriptiveName, "Vorn");
    EXPECT_EQ (type.manufacturerName, "VORN INC");
    EXPECT_TRUE (type.isInstrument);
    EXPECT_EQ (type.numInputChannels, 0);
    EXPECT_EQ (type.numOutputChannels, 2);
}

TEST_P (PluginHost, HostSeesOneStereoOutputBusAndNoInputs)
{
    auto& plugin = host.getPlugin();

    EXPECT_EQ (plugin.getBusCount (true), 0);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());

    // Validators and hosts switch every non-main bus off before processing; a plug-in
    // whose pins read as separate mono buses refuses that.
    EXPECT_TRUE (plugin.disableNonMainBuses());
    EXPECT_EQ (plugin.getMainBusNumOutputChannels(), 2);
}

TEST_P (PluginHost, HostSeesExactlyTheFourHostParametersInOrder)
{
    const juce::StringArray ids { "power", "host_bypass", "input_gain", "output_gain" };
    const juce::StringArray names { "Power", "Host Bypass", "Input Gain", "Output Gain" };

    const auto& parameters = host.getPlugin().getParameters();
    ASSERT_EQ (parameters.size(), ids.size());

    for (int i = 0; i < ids.size(); ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), names[i]);

        // VST3 automation ids are derived from the string ids (positive 31-bit hashes),
        // so hosts keep their automation when parameters are added later.
        if (GetParam() == Format::vst3)
        {
            const auto expectedId = (juce::uint32) ids[i].hashCode() & 0x7fffffffu;
            EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i])->getParameterID(),
                       juce::String (expectedId))
                << ids[i];
        }
    }
}

TEST_P (PluginHost, BypassParameterIsHostBypass)
{
    auto* bypass = host.getPlugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // VST3 flags the parameter itself; a VST2 host bypasses through the plug-in's
    // bypass call, which must land on the same parameter.
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (bypass, &parameter (host, hostBypassIndex));
    }

    for (const auto value : { 1.0f, 0.0f })
    {
        bypass->setValue (value);
        runBlock (host, 64);
        EXPECT_EQ (parameter (host, hostBypassIndex).getValue(), value);
        EXPECT_EQ (parameter (host, powerIndex).getValue(), 1.0f);
    }
}

TEST_P (PluginHost, GainTextsShowSignedDecibels)
{
    const std::pair<float, const char*> cases[] = { { 0.0f, "0.0dB" }, { 12.0f, "+12.0dB" }, { -3.0f, "-3.0dB" } };

    for (const auto index : { inputGainIndex, outputGainIndex })
    {
        for (const auto& [decibels, text] : cases)
        {
            auto& gain = parameter (host, index);
            gain.setValue (gainRange.convertTo0to1 (decibels));
            EXPECT_EQ (gain.getCurrentValueAsText(), text) << gain.getName (100);
        }
    }
}

TEST_P (PluginHost, StateRestoresIntoAFreshInstance)
{
    parameter (host, powerIndex).setValue (0.0f);
    parameter (host, inputGainIndex).setValue (gainRange.convertTo0to1 (12.0f));
    parameter (host, outputGainIndex).setValue (gainRange.convertTo0to1 (-3.0f));
    runBlock (host, 64);

    const auto saved = host.saveState();
    auto tree = PluginTestHost::readProcessorTree (GetParam(), saved);
    ASSERT_TRUE (tree.hasType ("PARAMETERS"));

    // A host cannot reach the hidden values, so the test changes them in the blob,
    // as a session with a sample playing would have saved them.
    const std::pair<const char*, double> hiddenValues[] = { { "volume", 0.25 }, { "bpm", 95.5 }, { "key", 5.0 }, { "should_reverse", 1.0 } };

    for (const auto& [id, value] : hiddenValues)
    {
        auto child = findHiddenValue (tree, id);
        ASSERT_TRUE (child.isValid()) << id;
        child.setProperty ("param_val", value, nullptr);
    }

    PluginTestHost fresh (GetParam());
    const auto loaded = fresh.load();
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    fresh.restoreState (PluginTestHost::withProcessorTree (GetParam(), saved, tree));
    runBlock (fresh, 64);

    EXPECT_EQ (parameter (fresh, powerIndex).getValue(), 0.0f);
    EXPECT_EQ (parameter (fresh, inputGainIndex).getCurrentValueAsText(), "+12.0dB");
    EXPECT_EQ (parameter (fresh, outputGainIndex).getCurrentValueAsText(), "-3.0dB");

    const auto restored = PluginTestHost::readProcessorTree (GetParam(), fresh.saveState());
    ASSERT_TRUE (restored.hasType ("PARAMETERS"));

    for (const auto& [id, value] : hiddenValues)
        EXPECT_DOUBLE_EQ ((double) findHiddenValue (restored, id)["param_val"], value) << id;

    int hiddenCount = 0;

    for (const auto& child : tree)
    {
        if (! child.hasType ("hidden_param"))
            continue;

        ++hiddenCount;
        const auto id = child["param_name"].toString();
        EXPECT_EQ (findHiddenValue (restored, id)["param_val"], child["param_val"]) << id;
    }

    EXPECT_EQ (hiddenCount, 15);
}

// A validator's state check: random fractions on every host parameter in a random
// order, saved, overwritten, restored; the host then reads back what was saved, the
// on/off parameters as exactly 0 or 1.
TEST_P (PluginHost, RestoreBringsBackEveryHostValueWhateverTheOrder)
{
    const auto numParameters = host.getPlugin().getParameters().size();
    ASSERT_EQ (numParameters, 4);

    for (const auto seed : { 1, 2, 3, 10, 2024 })
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        juce::Random random (seed);

        const auto setRandomFractions = [&]
        {
            std::vector<int> order { powerIndex, hostBypassIndex, inputGainIndex, outputGainIndex };

            for (int i = (int) order.size(); --i > 0;)
                std::swap (order[(size_t) i], order[(size_t) random.nextInt (i + 1)]);

            for (const auto index : order)
                parameter (host, index).setValue (random.nextFloat());

            runBlock (host, 64);
        };

        setRandomFractions();
        const auto saved = host.saveState();

        // What the blob holds, as the host's 0..1 values.
        const auto tree = PluginTestHost::readProcessorTree (GetParam(), saved);
        ASSERT_TRUE (tree.hasType ("PARAMETERS"));
        const juce::StringArray ids { "power", "host_bypass", "input_gain", "output_gain" };
        std::vector<float> expected;

        for (int i = 0; i < numParameters; ++i)
        {
            const auto child = tree.getChildWithProperty ("id", ids[i]);
            ASSERT_TRUE (child.hasProperty ("value")) << ids[i];
            const auto stored = (float) child["value"];
            expected.push_back (i <= hostBypassIndex ? stored : gainRange.convertTo0to1 (stored));
        }

        setRandomFractions();
        host.restoreState (saved);

        for (const auto afterBlock : { false, true })
        {
            if (afterBlock)
                runBlock (host, 64);

            for (int i = 0; i < numParameters; ++i)
            {
                const auto value = parameter (host, i).getValue();
                EXPECT_NEAR (value, expected[(size_t) i], 1.0e-6f) << ids[i] << (afterBlock ? " after a block" : "");

                if (i <= hostBypassIndex)
                {
                    EXPECT_TRUE (value == 0.0f || value == 1.0f) << ids[i] << " is " << value;
                }
            }
        }
    }
}

// A host that caches parameter values learns every restored one, also those the
// restore did not change inside the plug-in.
TEST_P (PluginHost, RestoreTellsTheHostEveryParameterValue)
{
    parameter (host, powerIndex).setValue (0.0f);
    parameter (host, outputGainIndex).setValue (gainRange.convertTo0to1 (-6.0f));
    runBlock (host, 64);
    const auto saved = host.saveState();

    struct Heard : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float value) override { last[index] = value; }
        void parameterGestureChanged (int, bool) override {}
        std::map<int, float> last;
    } heard;

    const auto& parameters = host.getPlugin().getParameters();

    for (auto* p : parameters)
        p->addListener (&heard);

    host.restoreState (saved);

    for (auto* p : parameters)
        p->removeListener (&heard);

    for (int i = 0; i < parameters.size(); ++i)
    {
        ASSERT_EQ (heard.last.count (i), 1u) << parameters[i]->getName (100);
        EXPECT_FLOAT_EQ (heard.last[i], parameters[i]->getValue()) << parameters[i]->getName (100);
    }
}

TEST_P (PluginHost, BlocksWithoutASampleAreSilent)
{
    auto& playHead = host.getPlayHead();
    playHead.setTempo (128.0);
    playHead.setPlaying (true);

    juce::int64 played = 0;

    // Hosts may send any length up to the prepared one, including single samples.
    for (const auto numSamples : { 512, 333, 1, 512, 64 })
    {
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, numSamples);

        juce::MidiBuffer midi;
        host.processBlock (buffer, midi);
        played += numSamples;

        EXPECT_EQ (buffer.getMagnitude (0, numSamples), 0.0f) << numSamples << " samples";
    }

    EXPECT_EQ (playHead.getPositionSamples(), played);
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, ::testing::Values (Format::vst3, Format::vst2),
                          [] (const auto& instance) { return PluginTestHost::getName (instance.param).toStdString(); });
} // namespace
