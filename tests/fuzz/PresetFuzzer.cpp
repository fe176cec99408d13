// A preset file's bytes, loaded through the preset manager as the preset menu does.
// Besides crashes and undefined behaviour, the run stops when a load leaves a host
// parameter out of range, when a refused file changes the state or the current
// preset, or when an accepted one does not become the current preset or leaves a
// state that cannot be saved and restored.
#include "processor/Constants.h"
#include "tests/fuzz/FuzzProcess.h"

using fuzzing::expect;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Far above any real preset (a few kilobytes).
    if (size > 64 * 1024)
        return -1;

    auto& processor = fuzzing::processor();
    auto& presets = processor.getPresetManager();

    // One file in the processor's own presets folder, listed once, as the menu lists it.
    static const auto file = PluvexAudioProcessor::getPresetsFolder().getChildFile ("User")
                                 .getChildFile (juce::String ("Fuzzed") + vorn::presetFileExtension);
    static const bool listed = [&]
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("listed");
        presets.rescanAndUpdate();
        return true;
    }();
    (void) listed;

    fuzzing::writeFile (file, data, size);

    const auto stateBefore = fuzzing::expectRestorableState (processor);
    const auto presetBefore = presets.getCurrentPreset().file;

    const auto loaded = presets.loadPreset (pluvex::PresetManager::Preset (file, "User"));
    fuzzing::dispatchPendingMessages();
    fuzzing::expectHostValuesInRange (processor);
    const auto stateAfter = fuzzing::expectRestorableState (processor);

    if (! loaded)
    {
        expect (stateAfter == stateBefore, "a refused preset changed the state");
        expect (presets.getCurrentPreset().file == presetBefore, "a refused preset became the current one");
        return 0;
    }

    expect (presets.getCurrentPreset().file == file, "a loaded preset is not the current one");
    expect (processor.getParameterManager().setStateFromBinary (stateAfter.getData(), (int) stateAfter.getSize()),
            "the state after a preset load cannot be restored");
    fuzzing::dispatchPendingMessages();
    return 0;
}
