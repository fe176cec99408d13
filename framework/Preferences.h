#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "framework/PreferencesWatcher.h"

#include <atomic>
#include <functional>
#include <memory>

namespace pluvex
{
/** Settings shared by every instance of the product on the machine.

    A flat set of named values kept as the root properties of one value tree, stored
    in one file in the value-tree stream format. The file is read at construction,
    written shortly after changes, and read again whenever another instance (another
    plug-in, another process) has replaced it, so a change made in one instance reaches
    the others at once. The objects of one process over one file share one watcher
    (see PreferencesWatcher), woken by the file system when the file is replaced and by
    a change waiting to be written, so an idle object costs nothing. Several processes
    share the file without a file lock: the last writer wins. A save writes a
    temporary file beside the settings file and renames it into place, so a reader
    never sees a half-written file.

    The saves and reloads of one object are strictly ordered (one at a time, each
    whole), and a change is counted as written only once a save that holds it is in
    place: a reload never swaps in a file over a change that is not written yet, nor
    over one written while the reload read the file.

    Threading:
    - getValue: any thread (read lock).
    - setValue, getValueOrDefault, save: the message thread (saves are also made by the
      watcher thread).
    - load: the constructor, the message thread and the watcher thread.
    setValue and the swap of a freshly read tree hold the write lock; readers and the
    snapshot of a save share the read lock; saves and reloads hold the file lock for
    their whole length. Error alerts are posted to the message thread, at most one per
    object.
*/
class Preferences : public juce::ValueTree::Listener,
                    private PreferencesWatcher::Client
{
public:
    /** Shows an error to the user; called on the message thread. */
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    /** Reads the file (creating it and its folders when missing) and joins the
        process's watcher of that file. */
    explicit Preferences (const juce::File& settingsFile, AlertFunction showAlert = showAlertWindow);

    /** Leaves the watcher, then writes changes that were not saved yet. */
    ~Preferences() override;

    //==============================================================================
    /** The stored value, or a void var when the key is missing. Any thread. */
    juce::var getValue (const juce::Identifier& key) const;

    /** Stores the value; the watcher writes it a moment later. Message thread. */
    void setValue (const juce::Identifier& key, const juce::var& value);

    /** The stored value; when the key is missing the default is stored and returned.
        Message thread. */
    juce::var getValueOrDefault (const juce::Identifier& key, const juce::var& defaultValue);

    /** Writes the whole tree now. False (and one alert per object) when the file is
        missing, not a file or not writable; the changes then stay waiting. */
    bool save();

    /** Reads the file; creates it with the current values when it is missing. A file
        that is not one well-formed tree of type "preferences" (see ValueTreeBlob) is
        refused and the values are kept; so is any file while a change waits to be
        written (false). */
    bool load();

    const juce::File& getFile() const noexcept { return file; }

    /** Where a save or a reload may be entered by another call: tests run their
        interleavings there. */
    enum class TestPoint
    {
        saveHasSnapshot, // the tree to write is taken; the file is not yet replaced
        reloadHasRead    // the file is read; the tree is not yet swapped
    };

    /** Called at each TestPoint on the thread that reached it; for tests only. Any
        thread: the hook is swapped under the file lock, which every test point is
        reached under, so the watcher thread never reads it while it changes. */
    void setTestHook (std::function<void (TestPoint)> hook)
    {
        const juce::ScopedLock sl (fileLock);
        testHook = std::move (hook);
    }

    /** The default alert: an asynchronous warning box with one "Ok" button. */
    static void showAlertWindow (const juce::String& title, const juce::String& message);

    //==============================================================================
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

private:
    enum class Alert { show, suppress };
    enum class PendingChanges { overwrite, keep };

    bool saveTree (Alert alert);
    bool loadTree (PendingChanges pending);
    bool hasUnwrittenChanges() const noexcept { return changeCount.load() != writtenCount.load(); }
    void markChanged();
    void reachedTestPoint (TestPoint point);

    // Watcher thread.
    void fileMayHaveChanged() override;
    void writeWaitingChanges() override;
    void postAlert (const juce::String& message);

    const juce::Identifier treeType { "preferences" };
    juce::ReadWriteLock lock;
    // One save or reload at a time, each whole: renames land in snapshot order, an older
    // read never lands last, and no reload falls between a save's snapshot and its rename.
    juce::CriticalSection fileLock;
    const juce::File file;
    std::atomic<juce::int64> lastKnownModification { 0 };
    juce::ValueTree tree { treeType };
    std::shared_ptr<PreferencesWatcher> watcher;

    // Every change counts one up (under the write lock); a save in place records the
    // count its snapshot held. They differ while a change waits to be written.
    std::atomic<juce::uint64> changeCount { 0 }, writtenCount { 0 };
    std::atomic<bool> mayShowAlert { true };
    const AlertFunction alertFunction;
    std::function<void (TestPoint)> testHook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preferences)
};

} // namespace pluvex
