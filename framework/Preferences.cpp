#include "framework/Preferences.h"
#include "framework/TemporaryFileWriter.h"
#include "framework/ValueTreeBlob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace pluvex
{
namespace
{
constexpr int firstTurnDelayMs = 1000;
constexpr int turnIntervalMs = 500;
constexpr int writeBufferSize = 16384;

/** A stamp that changes whenever the file is replaced. JUCE's own modification time
    has whole-second resolution on this platform, so two saves within one second
    would look alike and the second would never reach the other instances. */
juce::int64 modificationStamp (const juce::File& f)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time (std::filesystem::u8path (f.getFullPathName().toRawUTF8()), error);

    if (error)
        return 0;

    return (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (time.time_since_epoch()).count();
}

juce::String advice()
{
    return " Check file permissions and that the file exists.";
}
} // namespace

//==============================================================================
Preferences::Preferences (const juce::File& settingsFile, AlertFunction showAlert)
    : file (settingsFile),
      alertFunction (std::move (showAlert))
{
    tree.addListener (this);

    if (! loadTree (PendingChanges::overwrite))
        postAlert ("Could not load preferences file from location " + file.getFullPathName() + advice());

    watcher = std::make_unique<juce::TimeSliceThread> ("Preferences Watcher Thread");
    watcher->addTimeSliceClient (this, firstTurnDelayMs);
    watcher->startThread();
}

Preferences::~Preferences()
{
    // removeTimeSliceClient waits for a running turn, so the thread stops at once and
    // no reload swaps the tree while its listeners change.
    watcher->removeTimeSliceClient (this);
    watcher->stopThread (firstTurnDelayMs);
    watcher.reset();
    tree.removeListener (this);

    if (dirty.exchange (0) != 0)
        saveTree (Alert::suppress);
}

//==============================================================================
juce::var Preferences::getValue (const juce::Identifier& key) const
{
    const juce::ScopedReadLock sl (lock);
    return tree.getProperty (key);
}

void Preferences::setValue (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedWriteLock sl (lock);
    tree.setProperty (key, value, nullptr);
}

juce::var Preferences::getValueOrDefault (const juce::Identifier& key, const juce::var& defaultValue)
{
    const juce::ScopedWriteLock sl (lock);

    if (tree.hasProperty (key))
        return tree.getProperty (key);

    tree.setProperty (key, defaultValue, nullptr);
    return defaultValue;
}

bool Preferences::save()
{
    // What is written now must not be written again by the next turn: by then another
    // instance may have saved a newer file, which this stale tree would overwrite.
    dirty = 0;
    return saveTree (Alert::show);
}

bool Preferences::load()
{
    return loadTree (PendingChanges::keep);
}

void Preferences::showAlertWindow (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "Ok");
}

//==============================================================================
bool Preferences::saveTree (Alert alert)
{
    const auto fail = [this, alert]
    {
        if (alert == Alert::show)
            postAlert ("Could not save preferences file to location " + file.getFullPathName() + advice());

        return false;
    };

    // The watcher's save and an explicit one may overlap; unserialised, the older
    // snapshot could be renamed into place last and undo the newer save.
    const juce::ScopedLock saving (saveLock);

    if (! file.existsAsFile() || ! file.hasWriteAccess())
        return fail();

    // Written beside the file and renamed into place: a reader in another process
    // opens either the old file or the new one, never a half-written one.
    TemporaryFileWriter writer (file, TemporaryFileWriter::Sync::toDisk, writeBufferSize);

    if (! writer.openedOk())
        return fail();

    {
        const juce::ScopedReadLock sl (lock);
        tree.writeToStream (writer.getStream());
    }

    if (! writer.finish())
        return fail();

    // Taken from the new file before it replaces the old one, so a save by another
    // instance right after the rename is still seen as a change.
    const auto stamp = modificationStamp (writer.getTemporaryFile());

    if (! writer.commit())
        return fail();

    lastKnownModification = stamp;
    return true;
}

bool Preferences::loadTree (PendingChanges pending)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        if (file.getFullPathName().isEmpty() || file.create().failed())
            return false;

        return saveTree (Alert::show);
    }

    // A reload and an explicit load may overlap; unserialised, a tree read before the
    // other instance's latest save could be swapped in after the newer one.
    const juce::ScopedLock loading (loadLock);

    // Read through one open handle: JUCE's own readers compare against the size found
    // by name, which is already the next file when another instance renames its save
    // into place meanwhile. Another process or a damaged disk may have written it, so
    // it is checked before it is read as a tree.
    juce::MemoryBlock data;

    if (! ValueTreeBlob::loadFile (file, data))
        return false;

    auto loaded = ValueTreeBlob::read (data.getData(), data.getSize());

    if (! loaded.isValid() || ! loaded.hasType (treeType))
        return false;

    const juce::ScopedWriteLock sl (lock);

    // A change made since the last save would be lost by the swap; it is written at
    // the next turn instead, and the last writer wins as usual.
    if (pending == PendingChanges::keep && dirty.load() != 0)
        return false;

    tree = loaded;
    return true;
}

void Preferences::markChanged()
{
    if (watcher == nullptr)
    {
        saveTree (Alert::show);
        return;
    }

    dirty = 1;
    watcher->notify();
}

void Preferences::postAlert (const juce::String& message)
{
    if (! mayShowAlert.exchange (false))
        return;

    juce::MessageManager::callAsync ([alert = alertFunction, message]
                                     {
                                         if (alert != nullptr)
                                             alert ("File Write Error", message);
                                     });
}

//==============================================================================
void Preferences::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) { markChanged(); }
void Preferences::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) { markChanged(); }
void Preferences::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) { markChanged(); }
void Preferences::valueTreeChildOrderChanged (juce::ValueTree&, int, int) { markChanged(); }

int Preferences::useTimeSlice()
{
    // Cleared before the save, so a change made while the file is written marks the
    // tree dirty again and is written at the next turn.
    if (dirty.exchange (0) != 0)
        saveTree (Alert::show);

    const auto stamp = modificationStamp (file);

    if (stamp != lastKnownModification.load())
        loadTree (PendingChanges::keep);

    lastKnownModification = stamp;
    return turnIntervalMs;
}

} // namespace pluvex
