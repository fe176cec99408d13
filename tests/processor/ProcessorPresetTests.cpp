#include "processor/PluvexAudioProcessor.h"
#include "tests/support/ScopedStandaloneProgram.h"

#include <gtest/gtest.h>

namespace
{
juce::Array<juce::File> presetFilesUnder (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
}

void removeAllPresets()
{
    PluvexAudioProcessor::getPresetsFolder().deleteRecursively();
}
} // namespace

TEST (ProcessorPresetTest, SaveUserPresetWritesANewCleanedFileInTheUserFolder)
{
    removeAllPresets();
    PluvexAudioProcessor processor;
    const auto user = PluvexAudioProcessor::getUserFolder();

    const std::pair<const char*, const char*> cases[] = {
        { "Bass Lead", "Bass Lead.plv" },
        { "Bass Lead", "Bass Lead2.plv" },
        { "../../escape", "....escape.plv" },
        { "Sub/Low", "SubLow.plv" },
        { "", "New Preset.plv" },
    };

    for (const auto& [name, fileName] : cases)
    {
        processor.getParameterManager().setValue ("output_gain", 6.0f);
        processor.saveUserPreset (name);

        const auto file = user.getChildFile (fileName);
        ASSERT_TRUE (file.existsAsFile()) << name;

        juce::MemoryBlock content;
        ASSERT_TRUE (file.loadFileAsData (content));
        const auto saved = juce::ValueTree::readFromData (content.getData(), content.getSize());
        EXPECT_TRUE (saved.hasType ("PARAMETERS")) << name;
        EXPECT_EQ (saved.getChildWithName ("Curr_Preset")["Curr_File"].toString(), file.getFullPathName()) << name;
        EXPECT_EQ (processor.getPresetManager().getCurrentPreset().file, file) << name;
    }

    // Nothing escaped the user folder, and the first "Bass Lead" was not replaced.
    EXPECT_EQ (presetFilesUnder (PluvexAudioProcessor::getPresetsFolder()).size(), (int) std::size (cases));
    EXPECT_EQ (presetFilesUnder (user).size(), (int) std::size (cases));

    processor.getParameterManager().setValue ("output_gain", 0.0f);
    auto& presets = processor.getPresetManager();
    ASSERT_TRUE (presets.loadPreset (presets.findPreset ({ user.getChildFile ("Bass Lead.plv"), "User" })));
    EXPECT_FLOAT_EQ (processor.getParameterManager().getValue ("output_gain"), 6.0f);
    removeAllPresets();
}

TEST (ProcessorPresetTest, TheStandaloneProgramSavesNoEmptyPreset)
{
    removeAllPresets();
    const ScopedStandaloneProgram standalone;
    PluvexAudioProcessor processor;

    processor.saveUserPreset ("Nothing");
    EXPECT_TRUE (presetFilesUnder (PluvexAudioProcessor::getUserFolder()).isEmpty());
}

TEST (ProcessorPresetTest, HostStateRestoresTheCurrentPreset)
{
    removeAllPresets();
    juce::MemoryBlock state;
    juce::File saved;

    {
        PluvexAudioProcessor processor;
        processor.saveUserPreset ("Session");
        saved = processor.getPresetManager().getCurrentPreset().file;
        processor.getStateInformation (state);
    }

    PluvexAudioProcessor restored;
    EXPECT_EQ (restored.getPresetManager().getCurrentPreset().file, juce::File());
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.getPresetManager().getCurrentPreset().file, saved);
    EXPECT_EQ (restored.getPresetManager().getCurrentPreset().category.toString(), "User");
    removeAllPresets();
}

TEST (ProcessorPresetTest, PreferencesGetTheirDefaultsOnlyWhenMissing)
{
    const auto defaultFolder = PluvexAudioProcessor::getDefaultDownloadFolder();

    {
        PluvexAudioProcessor processor;
        auto& preferences = processor.getPreferences();
        EXPECT_EQ (preferences.getFile(), PluvexAudioProcessor::getSettingsFile());
        EXPECT_EQ (preferences.getValue ("download_location"), juce::var (defaultFolder.getFullPathName()));
        EXPECT_EQ (preferences.getValue ("auto_sync"), juce::var (false));
        EXPECT_TRUE (defaultFolder.isDirectory());

        preferences.setValue ("download_location", "/elsewhere");
        preferences.setValue ("auto_sync", true);
    }

    {
        PluvexAudioProcessor processor;
        auto& preferences = processor.getPreferences();
        EXPECT_EQ (preferences.getValue ("download_location"), juce::var ("/elsewhere"));
        EXPECT_EQ (preferences.getValue ("auto_sync"), juce::var (true));

        // Other tests of this process expect the defaults.
        preferences.setValue ("download_location", defaultFolder.getFullPathName());
        preferences.setValue ("auto_sync", false);
    }
}
