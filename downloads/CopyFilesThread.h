#pragma once

#include "downloads/ProgressWindowThread.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Moves the old download folder's contents into a newly chosen one, behind the
    progress window "Copying Files": the tree is copied file by file (the window names
    each), a summary "Completed: N files copied, M files failed" is shown for two
    seconds, and then the old files are removed.

    Nothing can be lost: a folder equal to the other, or inside it either way, is not
    copied at all (the copy would read what it writes, and the removal would take the
    library with it). A file already at its place in the new folder is not overwritten;
    its old copy is removed only when the two are identical. Each copy goes through a
    temporary file and counts only when it holds every byte; a file that cannot be
    copied, for any reason, counts as failed and stays where it was. Only the files
    copied or found identical are removed, then the folders left empty. Cancel stops
    before the next file or within a large one, and also during the summary: then
    nothing is removed. Symbolic links are not followed into folders, so a walk never
    loops and never reaches outside the old folder.

    Threading: see ProgressWindowThread; the copy runs on the thread.
*/
class CopyFilesThread : public ProgressWindowThread
{
public:
    CopyFilesThread (const juce::File& source, const juce::File& destination);
    ~CopyFilesThread() override;

    /** How long the summary stays before the old files go. */
    static constexpr int summaryMs = 2000;

    /** Files below folder, not following links to folders; stops early when asked. */
    int countFiles (const juce::File& folder);

    struct Counts
    {
        int copied = 0;
        int failed = 0;
    };

    /** Copies every file below source to the same place below destination. The
        source files that may go afterwards are added to removable. */
    Counts copyFiles (const juce::File& source, const juce::File& destination, int total,
                      std::vector<juce::File>& removable);

    /** True when a and b are the same folder or one lies inside the other. */
    static bool overlap (const juce::File& a, const juce::File& b);

private:
    void runJob() override;
    bool copyOneFile (const juce::File& file, const juce::File& target);
    void removeCopied (const std::vector<juce::File>& removable, const juce::File& destination);

    const juce::File source, destination;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CopyFilesThread)
};
