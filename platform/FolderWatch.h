#pragma once

#include <juce_core/juce_core.h>

/** Lets one thread sleep until a named file in a folder is written, replaced, made or
    removed, or until another thread wakes it.

    The file itself is not watched but its folder, filtered to the file's name, so a
    save that writes a temporary file beside it and renames it into place is seen once
    the rename lands (and the temporary file's own writes are not). On Linux this is
    inotify; where the folder cannot be watched (no inotify, the folder is missing or
    was removed) isWatching() is false and the caller polls. A folder that comes back
    is watched again at the next wait.

    Threading: wait() on one thread at a time (the watching thread); wake() from any
    thread, never blocks and never allocates.
*/
class FolderWatch
{
public:
    explicit FolderWatch (const juce::File& fileToWatch);
    ~FolderWatch();

    enum class Outcome
    {
        changed, // the file may have changed (or events were lost: treat it as changed)
        woken,   // wake() was called
        timedOut
    };

    /** Sleeps until the file changes, wake() is called or timeoutMs pass (a negative
        time-out never ends by itself). A change and a wake together report changed;
        the wake is then reported by the next wait. */
    Outcome wait (int timeoutMs);

    /** Makes the current or next wait return. Any thread. */
    void wake() noexcept;

    /** True while changes of the file are reported without polling. */
    bool isWatching() const noexcept;

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderWatch)
};
