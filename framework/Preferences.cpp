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

    watcher = PreferencesWatcher::forFile (file);
    watcher->add (*this);
}

Preferences::~Preferences()
{
    // remove waits for a call of the watcher into this object, so no reload swaps the
    // tree while its listeners change.
    watcher->remove (*this);
    watcher.reset();
    tree.removeListener (this);

    if (hasUnwrittenChanges())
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
    // snapshot could be renamed into place last and undo the newer save. A reload that
    // fell between the snapshot and the rename could swap in an older tree.
    const juce::ScopedLock saving (fileLock);

    if (! file.existsAsFile() || ! file.hasWriteAccess())
        return fail();

    // Written beside the file and renamed into place: a reader in another process
    // opens either the old file or the new one, never a half-written one.
    TemporaryFileWriter writer (file, TemporaryFileWriter::Sync::toDisk, writeBufferSize);
    juce::uint64 written = 0;

    if (! writer.openedOk())
        return fail();

    {
        const juce::ScopedReadLock sl (lock);
        tree.writeToStream (writer.getStream());
        written = changeCount.load();
    }

    if (! writer.finish())
        return fail();

    // Taken from the new file before it replaces the old one, so a save by another
    // instance right after the rename is still seen as a change.
    const auto stamp = modificationStamp (writer.getTemporaryFile());

    reachedTestPoint (TestPoint::saveHasSnapshot);

    if (! writer.commit())
        return fail();

    lastKnownModification = stamp;
    writtenCount = written;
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
    const juce::ScopedLock loading (fileLock);
    const auto changesBeforeReading = changeCount.load();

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

    reachedTestPoint (TestPoint::reloadHasRead);
    const juce::ScopedWriteLock sl (lock);

    // A change not yet written, or made while the file was read, would be lost by the
    // swap; it is written instead, and the last writer wins as usual.
    if (pending == PendingChanges::keep && (hasUnwrittenChanges() || changeCount.load() != changesBeforeReading))
        return false;

    tree = loaded;
    return true;
}

void Preferences::markChanged()
{
    ++changeCount;

    if (watcher == nullptr)
    {
        saveTree (Alert::show);
        return;
    }

    watcher->changeWaiting();
}

void Preferences::reachedTestPoint (TestPoint point)
{
    if (testHook)
        testHook (point);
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

void Preferences::writeWaitingChanges()
{
    if (hasUnwrittenChanges())
        saveTree (Alert::show);
}

void Preferences::fileMayHaveChanged()
{
    // Under the file lock, so a save of ours cannot land between reading the stamp and
    // storing it: our own save is never taken for another instance's.
    const juce::ScopedLock sl (fileLock);
    const auto stamp = modificationStamp (file);

    if (stamp != lastKnownModification.load())
        loadTree (PendingChanges::keep);

    lastKnownModification = stamp;
}

} // namespace pluvex
