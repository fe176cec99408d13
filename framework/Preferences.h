#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace pluvex
{
/** Settings shared by every instance of the product on the machine.

    A flat set of named values kept as the root properties of one value tree, stored
    in one file in the value-tree stream format. The file is read at construction,
    written by a background watcher after changes, and read again whenever another
    instance (another plug-in, another process) has replaced it, so a change made in
    one instance reaches the others within about a second. Several processes share
    the file without a file lock: the last writer wins. A save writes a temporary
    file beside the settings file and renames it into place, so a reader never sees
    a half-written file.

    Threading:
    - getValue: any thread (read lock).
    - setValue, getValueOrDefault, save: the message thread (save is also called by
      the watcher thread).
    - load: the constructor and the watcher thread.
    - useTimeSlice: the watcher thread "Preferences Watcher Thread" only.
    setValue and the swap of a freshly read tree hold the write lock; readers and
    save share the read lock. Error alerts are posted to the message thread, at most
    one per object.
*/
class Preferences : public juce::ValueTree::Listener,
                    public juce::TimeSliceClient
{
public:
    /** Shows an error to the user; called on the message thread. */
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    /** Reads the file (creating it and its folders when missing) and starts the
        watcher, whose first turn comes a second later. */
    explicit Preferences (const juce::File& settingsFile, AlertFunction showAlert = showAlertWindow);

    /** Stops the watcher, then writes changes that were not saved yet. */
    ~Preferences() override;

    //==============================================================================
    /** The stored value, or a void var when the key is missing. Any thread. */
    juce::var getValue (const juce::Identifier& key) const;

    /** Stores the value; the watcher writes it at its next turn. Message thread. */
    void setValue (const juce::Identifier& key, const juce::var& value);

    /** The stored value; when the key is missing the default is stored and returned.
        Message thread. */
    juce::var getValueOrDefault (const juce::Identifier& key, const juce::var& defaultValue);

    /** Writes the whole tree now. False (and one alert per object) when the file is
        missing, not a file or not writable. */
    bool save();

    /** Reads the file; creates it with the current values when it is missing. A file
        that is not one well-formed tree of type "preferences" (see ValueTreeBlob) is
        refused and the values are kept. */
    bool load();

    const juce::File& getFile() const noexcept { return file; }

    /** The default alert: an asynchronous warning box with one "Ok" button. */
    static void showAlertWindow (const juce::String& title, const juce::String& message);

    //==============================================================================
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    /** The watcher's turn: saves pending changes, then reloads when another instance
        replaced the file. Returns the milliseconds until the next turn. */
    int useTimeSlice() override;

private:
    enum class Alert { show, suppress };
    enum class PendingChanges { overwrite, keep };

    bool saveTree (Alert alert);
    bool loadTree (PendingChanges pending);
    void markChanged();
    void postAlert (const juce::String& message);

    const juce::Identifier treeType { "preferences" };
    juce::ReadWriteLock lock;
    juce::CriticalSection saveLock; // one save at a time, so renames land in snapshot order
    juce::CriticalSection loadLock; // one load at a time, so an older read never lands last
    const juce::File file;
    std::atomic<juce::int64> lastKnownModification { 0 };
    juce::ValueTree tree { treeType };
    std::unique_ptr<juce::TimeSliceThread> watcher;
    std::atomic<int> dirty { 0 };
    std::atomic<bool> mayShowAlert { true };
    const AlertFunction alertFunction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preferences)
};

} // namespace pluvex
