#include "processor/KeyNames.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}
} // namespace

TEST (PluvexAudioProcessorTest, HostSeesFourParametersAndTheBypass)
{
    PluvexAudioProcessor processor;
    const auto& parameters = processor.getParameters();

    juce::StringArray ids;
    for (auto* p : parameters)
        ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID);

    EXPECT_EQ (ids, juce::StringArray ({ "power", "host_bypass", "input_gain", "output_gain" }));
    EXPECT_EQ (processor.getBypassParameter(), processor.getParameterManager().getParameter ("host_bypass"));
    EXPECT_EQ (processor.getName(), "Vorn");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (PluvexAudioProcessorTest, GainTexts)
{
    PluvexAudioProcessor processor;
    auto* gain = processor.getParameterManager().getParameter ("input_gain");

    for (auto [value, text] : { std::pair { 0.0f, "0.0dB" }, { 12.0f, "+12.0dB" }, { -3.0f, "-3.0dB" },
                                { 3.5f, "+3.5dB" }, { -48.0f, "-48.0dB" } })
        EXPECT_EQ (gain->getText (gain->convertTo0to1 (value), 32), text);

    EXPECT_NEAR (gain->convertFrom0to1 (gain->getValueForText ("-6.0dB")), -6.0f, 1.0e-4f);
}

TEST (PluvexAudioProcessorTest, HiddenParametersHaveTheirDefaults)
{
    PluvexAudioProcessor processor;
    auto& params = processor.getParameterManager();

    const std::pair<const char*, float> defaults[] = {
        { "is_playing", 0.0f }, { "is_looping", 0.0f }, { "position", 0.0f }, { "volume", 1.0f },
        { "key", 0.0f }, { "should_pitch_shift", 1.0f }, { "should_lock_key", 0.0f }, { "shift", 0.0f },
        { "should_timestretch", 1.0f }, { "timestretch_factor", 1.0f }, { "bpm", 120.0f },
        { "should_reverse", 0.0f }, { "user_selected_key", 0.0f }, { "user_selected_key_is_minor", 0.0f },
        { "is_connected_to_bridge", 0.0f }
    };

    for (auto [id, value] : defaults)
    {
        EXPECT_EQ (params.getValue (id), value) << id;
        EXPECT_EQ (params.getParameter (id), nullptr) << id;
    }

    EXPECT_EQ (params.getParamData ("key").intToText (11, 4), "G#");
    EXPECT_EQ (KeyNames::indexOf ("C#"), 4);
}

TEST (PluvexAudioProcessorTest, PluginStateIsTheValueTreeWithHiddenValues)
{
    PluvexAudioProcessor processor;
    auto& params = processor.getParameterManager();
    params.setValue ("bpm", 96.5f);
    params.setValue ("output_gain", -6.0f);

    juce::MemoryBlock block;
    block.append ("old", 3);
    processor.getStateInformation (block);

    const auto tree = treeOf (block);
    ASSERT_TRUE (tree.hasType ("PARAMETERS"));
    EXPECT_EQ ((double) tree.getChildWithProperty ("param_name", "bpm")["param_val"], 96.5);
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "output_gain")["value"], -6.0f);

    int hidden = 0;
    for (const auto& child : tree)
        hidden += child.hasType ("hidden_param") ? 1 : 0;
    EXPECT_EQ (hidden, 15);

    juce::MemoryOutputStream expected;
    params.getValueTreeState().copyState().writeToStream (expected);
    EXPECT_EQ (block, expected.getMemoryBlock());
}

TEST (PluvexAudioProcessorTest, RestoredStateChangesParametersButNotTheCurrentSample)
{
    PluvexAudioProcessor source;
    source.getParameterManager().setValue ("shift", -5.0f);
    source.getParameterManager().setValue ("input_gain", 4.0f);
    source.setCurrentMP3 (juce::URL ("https://example.invalid/a.mp3"), "sample-a");

    juce::MemoryBlock block;
    source.getStateInformation (block);
    EXPECT_EQ (treeOf (block)["current_mp3_id"].toString(), "sample-a");

    PluvexAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (restored.getParameterManager().getValue ("shift"), -5.0f);
    EXPECT_EQ (restored.getParameterManager().getValue ("input_gain"), 4.0f);
    EXPECT_TRUE (restored.getCurrentMP3Id().isEmpty());

    const char junk[] = "junk";
    restored.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_EQ (restored.getParameterManager().getValue ("shift"), -5.0f);
}

TEST (PluvexAudioProcessorTest, StandaloneProgramNeitherSavesNorRestoresState)
{
    ScopedStandaloneProgram standalone;
    PluvexAudioProcessor processor;
    EXPECT_TRUE (processor.isStandalone());

    juce::MemoryBlock block ("untouched", 9);
    processor.getStateInformation (block);
    EXPECT_EQ (block, juce::MemoryBlock ("untouched", 9));

    PluvexAudioProcessor plugin;
    plugin.getParameterManager().setValue ("bpm", 80.0f);
    juce::MemoryBlock state;
    plugin.getParameterManager().writeState (state);

    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor.getParameterManager().getValue ("bpm"), 120.0f);
}

TEST (PluvexAudioProcessorTest, CurrentSampleIsRecordedOnlyWhenItsIdChanges)
{
    PluvexAudioProcessor processor;
    auto& state = processor.getParameterManager().getState();

    processor.setCurrentMP3 (juce::URL ("https://example.invalid/one.mp3"), "one");
    EXPECT_EQ (processor.getCurrentMP3Id(), "one");
    EXPECT_EQ (state["current_mp3_url"].toString(), "https://example.invalid/one.mp3");

    processor.setCurrentMP3 (juce::URL ("https://example.invalid/other.mp3"), "one");
    EXPECT_EQ (processor.getCurrentSampleURL().toString (true), "https://example.invalid/other.mp3");
    EXPECT_EQ (state["current_mp3_url"].toString(), "https://example.invalid/one.mp3");
}

TEST (PluvexAudioProcessorTest, BusLayouts)
{
    PluvexAudioProcessor processor;

    for (auto [output, supported] : { std::pair { juce::AudioChannelSet::mono(), true },
                                      { juce::AudioChannelSet::stereo(), true },
                                      { juce::AudioChannelSet::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        layout.inputBuses.add (juce::AudioChannelSet::create7point1());
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), supported) << output.getDescription();
    }
}

TEST (PluvexAudioProcessorTest, FoldersLiveUnderTheUsersDataFolder)
{
    const auto base = TestEnvironment::home().getChildFile (".local/share/VORN INC/Vorn");
    EXPECT_EQ (PluvexAudioProcessor::getAppDataFolder(), base);
    EXPECT_EQ (PluvexAudioProcessor::getSettingsFile(), base.getChildFile ("settings.pref"));

    const auto user = PluvexAudioProcessor::getUserFolder();
    EXPECT_EQ (user, base.getChildFile ("Presets/User"));
    EXPECT_TRUE (user.isDirectory());

    PluvexAudioProcessor processor;
    EXPECT_TRUE (PluvexAudioProcessor::getDefaultDownloadFolder().isDirectory());
    EXPECT_TRUE (PluvexAudioProcessor::getDefaultDownloadFolder().isAChildOf (TestEnvironment::home()));
}

TEST (PluvexAudioProcessorTest, PositionStaysWithinItsRange)
{
    PluvexAudioProcessor processor;
    processor.setPositionSeconds (-3.0);
    EXPECT_EQ (processor.getParameterManager().getValue ("position"), 0.0f);
    processor.setPositionSeconds (12.345);
    EXPECT_FLOAT_EQ (processor.getParameterManager().getValue ("position"), 12.345f);
    processor.setPositionSeconds (std::numeric_limits<double>::quiet_NaN());
    EXPECT_FLOAT_EQ (processor.getParameterManager().getValue ("position"), 12.345f);
    processor.setPositionSeconds (1.0e15);
    EXPECT_EQ (processor.getParameterManager().getValue ("position"), 1000.0f);
    processor.setPositionSeconds (1.0e300); // beyond any float
    EXPECT_EQ (processor.getParameterManager().getValue ("position"), 1000.0f);
}
