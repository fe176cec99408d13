#include "framework/PresetManager.h"
#include "framework/DisplayPresence.h"
#include "framework/TemporaryFileWriter.h"
#include "framework/ValueTreeBlob.h"

#include <algorithm>

namespace pluvex
{
namespace
{
constexpr const char* userCategory = "User";
constexpr const char* allCategory = "All";
constexpr const char* factoryCategory = "Factory Presets";
constexpr const char* defaultPresetName = "Default Preset";
constexpr const char* currentPresetType = "Curr_Preset";
constexpr const char* currentFileProperty = "Curr_File";
constexpr const char* currentCategoryProperty = "Curr_Cat";

constexpr int writeBufferSize = 16384;
constexpr int maxCategorySteps = 10;

bool isSameFolder (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

int categoryRank (const juce::Identifier& category)
{
    if (category == juce::Identifier (allCategory))
        return 0;

    if (category == juce::Identifier (factoryCategory))
        return 1;

    if (category == juce::Identifier (userCategory))
        return 2;

    return 3;
}

int depthOf (const juce::File& file)
{
    return file.getFullPathName().retainCharacters (juce::File::getSeparatorString()).length();
}

/** Writes beside the target and renames into place, so a failed write leaves the old
    file as it was. */
bool writeReplacing (const juce::File& target, const juce::MemoryBlock& content)
{
    return TemporaryFileWriter::writeFile (target, content.getData(), content.getSize(),
                                          TemporaryFileWriter::Sync::toDisk, writeBufferSize);
}
} // namespace

//==============================================================================
PresetManager::Preset::Preset()
    : name (defaultPresetName),
      category (defaultPresetName)
{
}

PresetManager::Preset::Preset (const juce::File& presetFile, const juce::Identifier& presetCategory)
    : file (presetFile),
      name (presetFile == juce::File() ? juce::String (defaultPresetName) : presetFile.getFileNameWithoutExtension()),
      category (presetCategory)
{
}

bool PresetManager::CategoryOrder::operator() (const juce::Identifier& a, const juce::Identifier& b) const
{
    const auto rankA = categoryRank (a), rankB = categoryRank (b);

    if (rankA != rankB)
        return rankA < rankB;

    return a.toString().compare (b.toString()) < 0;
}

bool PresetManager::NameOrder::operator() (const juce::Identifier& a, const juce::Identifier& b) const
{
    return a.toString().compare (b.toString()) < 0;
}

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessor& processorToSave, ParameterManager& manager,
                              const juce::File& folder, const juce::String& fileExtension, FileFilter filter)
    : fileFilter (std::move (filter)),
      processor (processorToSave),
      parameterManager (manager),
      presetsFolder (folder),
      extension (fileExtension)
{
    parameterManager.getState().addListener (this);
    presetsFolder.getChildFile (userCategory).createDirectory();
    scanPresetFolder();

    const auto pattern = "*" + extension;
    saveChooser = std::make_unique<juce::FileChooser> ("Choose output file location...",
                                                       presetsFolder.getNonexistentChildFile (juce::String (userCategory) + "/New Preset",
                                                                                              extension, true),
                                                       pattern, true);
    loadChooser = std::make_unique<juce::FileChooser> ("Choose preset...", presetsFolder, pattern, true);
}

PresetManager::~PresetManager()
{
    parameterManager.getState().removeListener (this);
    masterReference.clear();
}

//==============================================================================
void PresetManager::rescanAndUpdate()
{
    const auto added = scanPresetFolder();
    const auto removed = removeMissingPresets();

    if (added || removed)
        postListChanged (removed);
}

bool PresetManager::savePreset (const juce::File& file)
{
    if (file == juce::File())
    {
        if (! hasDisplay())
            return false;

        launchChooser (*saveChooser, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                       [] (PresetManager& self, const juce::File& picked) { self.savePreset (picked); });
        return false;
    }

    // The desktop program's state writer gives nothing: such a "preset" would only
    // wipe the file it replaces.
    juce::MemoryBlock probe;
    processor.getStateInformation (probe);

    if (probe.isEmpty())
        return false;

    const auto category = categoryForFile (file);

    {
        // The record is part of the saved state, so it is written first.
        const juce::ScopedValueSetter<bool> takeUnchanged (takeAnnouncedPresetUnchanged, true);
        setCurrentPreset (file, category);
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    if (state.isEmpty() || ! writeReplacing (file, state))
    {
        // Looked up again: the current preset becomes the old file, if there is one.
        setCurrentPreset (file, category);
        return false;
    }

    rescanAndUpdate();
    return true;
}

bool PresetManager::loadPreset (const Preset& preset)
{
    if (preset.file == juce::File() || ! preset.file.existsAsFile())
    {
        // With no display the chooser would crash; no choice is a cancelled one.
        if (! hasDisplay())
            return true;

        launchChooser (*loadChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                       [] (PresetManager& self, const juce::File& picked)
                       {
                           self.loadPreset (Preset (picked, self.categoryForFile (picked)));
                       });
        return true;
    }

    // Read into memory rather than mapped: a mapped file that another process
    // truncates takes the host down on the next read.
    juce::MemoryBlock content;

    if (! ValueTreeBlob::loadFile (preset.file, content))
        return false;

    bool applied = false;

    {
        const juce::ScopedValueSetter<bool> ignoreReplacement (ignoreStateReplacement, true);
        applied = parameterManager.loadPresetState (content.getData(), (int) content.getSize());
    }

    if (! applied)
        return false;

    setCurrentPreset (preset.file, preset.category);
    return true;
}

PresetManager::Preset PresetManager::findPreset (const Preset& preset) const
{
    const juce::ScopedReadLock sl (lock);

    if (const auto category = presets.find (preset.category); category != presets.end())
        if (const auto found = category->second.find (preset.name); found != category->second.end())
            return found->second;

    for (const auto& [category, names] : presets)
        if (const auto found = names.find (preset.name); found != names.end())
            return found->second;

    return {};
}

juce::Identifier PresetManager::categoryForFile (const juce::File& file) const
{
    const auto parent = file.getParentDirectory();

    if (isSameFolder (parent.getParentDirectory(), presetsFolder))
        return parent.getFileName();

    if (isSameFolder (parent, presetsFolder))
        return userCategory;

    auto folder = parent;

    for (int step = 0; step < maxCategorySteps; ++step)
    {
        const auto up = folder.getParentDirectory();

        if (isSameFolder (up, presetsFolder) || up == folder)
            break;

        folder = up;
    }

    // Only the file system root has no name; nothing in the presets folder gets there.
    if (folder.getFileName().isEmpty())
        return userCategory;

    return folder.getFileName();
}

void PresetManager::setCurrentPreset (const juce::File& file, const juce::Identifier& category)
{
    auto record = parameterManager.getState().getOrCreateChildWithName (currentPresetType, nullptr);

    juce::ValueTree replacement (currentPresetType);
    replacement.setProperty (currentFileProperty, file.getFullPathName(), nullptr);
    replacement.setProperty (currentCategoryProperty, category.toString(), nullptr);
    record.copyPropertiesFrom (replacement, nullptr);

    record.sendPropertyChangeMessage (currentFileProperty);
    record.sendPropertyChangeMessage (currentCategoryProperty);
}

PresetManager::PresetMap PresetManager::getPresets() const
{
    const juce::ScopedReadLock sl (lock);
    return presets;
}

//==============================================================================
bool PresetManager::accepts (const juce::File& file) const
{
    return fileFilter == nullptr || fileFilter (file);
}

juce::Array<juce::File> PresetManager::findPresetFiles() const
{
    auto files = presetsFolder.findChildFiles (juce::File::findFiles, true, "*" + extension,
                                               juce::File::FollowSymlinks::noCycles);

    // Directory order differs between runs and systems; of two files with one name in
    // one category the shallower, then the first by path, is the one listed.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               {
                   const auto depthA = depthOf (a), depthB = depthOf (b);
                   return depthA != depthB ? depthA < depthB : a.getFullPathName().compare (b.getFullPathName()) < 0;
               });
    return files;
}

bool PresetManager::scanPresetFolder()
{
    {
        const juce::ScopedWriteLock sl (lock);
        presets[userCategory];
    }

    bool added = false;

    for (const auto& file : findPresetFiles())
    {
        if (! accepts (file))
            continue;

        const Preset preset (file, categoryForFile (file));
        const juce::ScopedWriteLock sl (lock);
        added = presets[preset.category].emplace (preset.name, preset).second || added;
    }

    return added;
}

bool PresetManager::removeMissingPresets()
{
    const juce::ScopedWriteLock sl (lock);
    bool removed = false;

    for (auto& [category, names] : presets)
    {
        for (auto it = names.begin(); it != names.end();)
        {
            const auto& file = it->second.file;

            if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || ! accepts (file))
            {
                it = names.erase (it);
                removed = true;
            }
            else
            {
                ++it;
            }
        }
    }

    for (auto it = presets.begin(); it != presets.end();)
    {
        if (it->second.empty() && it->first != juce::Identifier (userCategory))
            it = presets.erase (it);
        else
            ++it;
    }

    return removed;
}

void PresetManager::postListChanged (bool presetsWereRemoved)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PresetManager> (this), presetsWereRemoved]
                                     {
                                         auto* self = weak.get();

                                         if (self == nullptr)
                                             return;

                                         self->listeners.call ([] (PresetManagerListener& l) { l.presetListChanged(); });

                                         if (! presetsWereRemoved)
                                             return;

                                         const auto found = self->findPreset (self->currentPreset);

                                         if (found.category == self->currentPreset.category)
                                             return;

                                         // The default preset has no file, which the record
                                         // cannot announce, so it is taken here.
                                         self->currentPreset = found;
                                         self->setCurrentPreset (found.file, found.category);

                                         if (found.file == juce::File())
                                             self->listeners.call ([&found] (PresetManagerListener& l) { l.presetChanged (found); });
                                     });
}

void PresetManager::launchChooser (juce::FileChooser& chooser, int flags,
                                   std::function<void (PresetManager&, const juce::File&)> onPicked)
{
    // The pick is taken in a message of its own, after the chooser's callback returns,
    // and never after the manager is gone.
    chooser.launchAsync (flags, [weak = juce::WeakReference<PresetManager> (this),
                                 onPicked = std::move (onPicked)] (const juce::FileChooser& c)
                         {
                             const auto picked = c.getResult();

                             if (picked != juce::File())
                                 juce::MessageManager::callAsync ([weak, onPicked, picked]
                                                                  {
                                                                      if (auto* self = weak.get())
                                                                          onPicked (*self, picked);
                                                                  });
                         });
}

void PresetManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (! tree.hasType (currentPresetType))
        return;

    const auto path = tree[currentFileProperty].toString();
    const auto category = tree[currentCategoryProperty].toString();

    // A record from a host state may come from another machine; a path that is not
    // absolute here names no file.
    if (path.isEmpty() || category.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const Preset announced (juce::File (path), category);
    currentPreset = takeAnnouncedPresetUnchanged ? announced : findPreset (announced);
    rescanAndUpdate();
    listeners.call ([this] (PresetManagerListener& l) { l.presetChanged (currentPreset); });
}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    if (ignoreStateReplacement)
        return;

    if (auto record = tree.getChildWithName (currentPresetType); record.isValid())
        valueTreePropertyChanged (record, currentFileProperty);
}

} // namespace pluvex
