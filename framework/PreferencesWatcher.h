#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class FolderWatch;

namespace pluvex
{
/** The one watcher of a preferences file in this process, shared by every object
    over that file.

    Its thread sleeps until the file's folder reports a change of the file (another
    process's save, or one of ours renamed into place), or until a client has a change
    waiting to be written. A change of the file has every client check whether the
    file was replaced by someone else and reload it; a waiting change is written a
    short moment after it was made (batchMs), so a burst of changes costs one save and
    the thread needs no periodic turn. Where the folder cannot be watched it looks
    every pollMs instead.

    Threading: forFile, add and remove on any thread but the watcher's own; remove
    waits for a call into that client to end, so a removed client is never called
    again. changeWaiting on any thread: it never blocks. The clients' operations are
    called on the watcher thread, one at a time, while its client list is locked.
*/
class PreferencesWatcher
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;

        /** The file may have been replaced: reload it unless this client wrote it. */
        virtual void fileMayHaveChanged() = 0;

        /** Write the changes that are waiting, if any. */
        virtual void writeWaitingChanges() = 0;
    };

    static constexpr int batchMs = 250;
    static constexpr int pollMs = 1000;

    /** The process's watcher of this file, made when no object holds one. */
    static std::shared_ptr<PreferencesWatcher> forFile (const juce::File& file);

    ~PreferencesWatcher();

    /** Registers a client; it is asked once soon to check the file, since the file may
        have changed between the client's first read and now. */
    void add (Client& client);
    void remove (Client& client);

    /** A client has a change to write. Any thread; never blocks. */
    void changeWaiting() noexcept;

    /** True while changes of the file wake the watcher without polling. */
    bool isWatchingWithoutPolling() const noexcept;

private:
    class Thread;

    explicit PreferencesWatcher (const juce::File& file);
    void run();
    void tellClients (void (Client::*operation)());

    const juce::File file;
    std::unique_ptr<FolderWatch> watch;
    std::unique_ptr<Thread> thread;

    juce::CriticalSection clientLock;
    std::vector<Client*> clients;

    std::atomic<bool> writesWaiting { false }, checkWaiting { false };
    juce::uint32 writeDeadline = 0; // watcher thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreferencesWatcher)
};

} // namespace pluvex
