#pragma once

#include "framework/ParameterManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

namespace pluvex
{
/** The preset files under a presets folder, grouped by category, and the current preset.

    A preset file holds exactly the bytes of the processor's state writer. The
    categories are the folders directly inside the presets folder; files lying
    directly in the presets folder belong to "User". The current preset is recorded
    in the parameter state tree as a "Curr_Preset" child ("Curr_File", "Curr_Cat"), so
    it travels with the plug-in state, and a host state that carries such a record
    makes that preset current again.

    Threading: every operation runs on the message thread; chooser results and list
    notifications are posted to it. The read-write lock guards the preset map for
    readers on other threads (getPresets, findPreset).
*/
class PresetManager : private juce::ValueTree::Listener
{
public:
    //==============================================================================
    struct Preset
    {
        /** The default preset: no file, named and filed "Default Preset". */
        Preset();

        /** The name is the file name without its last extension. */
        Preset (const juce::File& file, const juce::Identifier& category);

        juce::File file;
        juce::Identifier name;
        juce::Identifier category;

        JUCE_LEAK_DETECTOR (Preset)
    };

    class PresetManagerListener
    {
    public:
        virtual ~PresetManagerListener() = default;
        virtual void presetChanged (const Preset& newCurrent) = 0;
        virtual void presetListChanged() = 0;
    };

    /** "All" first, "Factory Presets" second, "User" third, then the others by text. */
    struct CategoryOrder
    {
        bool operator() (const juce::Identifier& a, const juce::Identifier& b) const;
    };

    struct NameOrder
    {
        bool operator() (const juce::Identifier& a, const juce::Identifier& b) const;
    };

    using PresetsByName = std::map<juce::Identifier, Preset, NameOrder>;
    using PresetMap = std::map<juce::Identifier, PresetsByName, CategoryOrder>;
    using FileFilter = std::function<bool (const juce::File&)>;

    //==============================================================================
    /** Creates the "User" folder, scans the presets folder and starts listening to the
        parameter state. A filter, when given, decides which files count as presets. */
    PresetManager (juce::AudioProcessor& processor, ParameterManager& parameterManager,
                   const juce::File& presetsFolder, const juce::String& extension, FileFilter filter = {});
    ~PresetManager() override;

    /** Scans for new files and drops presets whose files are gone. */
    void rescanAndUpdate();

    /** Writes the processor's state into the file, which becomes the current preset.
        An existing file is replaced only once the new content is written; an empty
        state is never saved. An empty file opens the save chooser (nothing, with no
        display) and gives false. */
    bool savePreset (const juce::File& file);

    /** Applies the preset's file to the parameters and makes it current. A preset
        without an existing file opens the load chooser (nothing, with no display) and
        gives true. A file that is not one well-formed state (see ValueTreeBlob) gives
        false and changes nothing. */
    bool loadPreset (const Preset& preset);

    /** The listed preset of that category and name, else the first of that name in
        category order, else the default preset. */
    Preset findPreset (const Preset& preset) const;

    juce::Identifier categoryForFile (const juce::File& file) const;

    /** Writes the "Curr_Preset" record and announces it. */
    void setCurrentPreset (const juce::File& file, const juce::Identifier& category);

    Preset getCurrentPreset() const { return currentPreset; }

    /** A copy of the list. Any thread. */
    PresetMap getPresets() const;

    void addListener (PresetManagerListener* listener) { listeners.add (listener); }
    void removeListener (PresetManagerListener* listener) { listeners.remove (listener); }

private:
    //==============================================================================
    bool scanPresetFolder();
    bool removeMissingPresets();
    bool accepts (const juce::File& file) const;
    juce::Array<juce::File> findPresetFiles() const;
    void postListChanged (bool presetsWereRemoved);

    /** Shows the chooser; a file picked reaches onPicked in a later message, and only
        while this manager lives. Message thread. */
    void launchChooser (juce::FileChooser& chooser, int flags,
                        std::function<void (PresetManager&, const juce::File&)> onPicked);

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    //==============================================================================
    const FileFilter fileFilter;
    juce::AudioProcessor& processor;
    ParameterManager& parameterManager;
    juce::ListenerList<PresetManagerListener> listeners;
    juce::ReadWriteLock lock;
    PresetMap presets;
    std::unique_ptr<juce::FileChooser> saveChooser, loadChooser;
    Preset currentPreset;
    bool ignoreStateReplacement = false;
    bool takeAnnouncedPresetUnchanged = false;
    const juce::File presetsFolder;
    const juce::String extension;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

} // namespace pluvex
