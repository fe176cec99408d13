#include "tests/host/PluginTestHost.h"

#include <gtest/gtest.h>

#include <ostream>

// The Bridge's modules in the test host. Loading one dials the desktop program's own
// port at once, so these suites hold the lock on the real ports (see Tests.cmake);
// with no program listening there, the Bridge stays silent.

namespace
{
using Format = PluginTestHost::Format;

juce::File bridgeModule (Format format)
{
    return juce::File (format == Format::vst3 ? VORN_BRIDGE_VST3_PATH : VORN_BRIDGE_VST2_PATH);
}

class BridgeHostRealPorts : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const auto result = host.load();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    PluginTestHost host { GetParam(), bridgeModule (GetParam()) };
};

TEST_P (BridgeHostRealPorts, ScannerFindsTheBridgeBesideTheProduct)
{
    const auto bridge = host.scan();
    ASSERT_EQ (bridge.size(), 1);
    // A VST2 module is named after its file ("libVorn Bridge").
    EXPECT_TRUE (bridge[0]->name.endsWith ("Vorn Bridge")) << bridge[0]->name;
    EXPECT_EQ (bridge[0]->manufacturerName, "VORN INC");
    EXPECT_TRUE (bridge[0]->isInstrument);

    // A host tells the two products apart by their ids.
    PluginTestHost product (GetParam());
    const auto products = product.scan();
    ASSERT_EQ (products.size(), 1);
    EXPECT_NE (bridge[0]->uniqueId, products[0]->uniqueId);
    EXPECT_NE (bridge[0]->createIdentifierString(), products[0]->createIdentifierString());
}

TEST_P (BridgeHostRealPorts, WithoutTheProgramEveryBlockIsSilent)
{
    auto& playHead = host.getPlayHead();
    playHead.setTempo (97.0);
    playHead.setPlaying (true);

    for (const auto numSamples : { 512, 1, 333 })
    {
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, numSamples);

        juce::MidiBuffer midi;
        host.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, numSamples), 0.0f) << numSamples << " samples";
    }
}

TEST_P (BridgeHostRealPorts, StateHoldsTheBridgesOwnParametersAndRestores)
{
    const auto blob = host.saveState();
    const auto tree = PluginTestHost::readProcessorTree (GetParam(), blob);
    ASSERT_TRUE (tree.isValid());

    const auto hasHidden = [&tree] (const juce::String& id)
    {
        for (const auto& child : tree)
            if (child.hasType ("hidden_param") && child["param_name"].toString() == id)
                return true;

        return false;
    };

    EXPECT_TRUE (hasHidden ("override_bypass_timestretch"));
    EXPECT_TRUE (hasHidden ("is_pitch_linked_to_key"));
    EXPECT_FALSE (hasHidden ("is_connected_to_bridge"));

    ASSERT_TRUE (host.load().wasOk());
    host.restoreState (blob);
    EXPECT_TRUE (PluginTestHost::readProcessorTree (GetParam(), host.saveState()).isValid());
}

INSTANTIATE_TEST_SUITE_P (Formats, BridgeHostRealPorts, ::testing::Values (Format::vst3, Format::vst2),
                          [] (const auto& instance) { return PluginTestHost::getName (instance.param).toStdString(); });
} // namespace
