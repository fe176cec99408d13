#include "downloads/CopyFilesThread.h"

#include "downloads/ContainedPath.h"
#include "framework/TemporaryFileWriter.h"

namespace
{
constexpr int copyBlockBytes = 1024 * 1024;
constexpr int writeBufferBytes = 16384;

juce::RangedDirectoryIterator filesBelow (const juce::File& folder)
{
    return juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no);
}

/** Removes the empty folders below folder and then folder itself when empty,
    deepest first; a folder that still holds anything stays. Links are not entered. */
void removeEmptyFolders (const juce::File& folder)
{
    if (folder.isSymbolicLink() || ! folder.isDirectory())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories,
                                                             juce::File::FollowSymlinks::no))
        removeEmptyFolders (entry.getFile());

    if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        folder.deleteFile();
}
} // namespace

CopyFilesThread::CopyFilesThread (const juce::File& from, const juce::File& to)
    : ProgressWindowThread ("Copy Files", "Copying Files"), source (from), destination (to)
{
}

CopyFilesThread::~CopyFilesThread()
{
    stopAndWait();
}

bool CopyFilesThread::overlap (const juce::File& a, const juce::File& b)
{
    return ContainedPath::isInside (a, b) || ContainedPath::isInside (b, a);
}

int CopyFilesThread::countFiles (const juce::File& folder)
{
    int count = 0;

    for (const auto& entry : filesBelow (folder))
    {
        juce::ignoreUnused (entry);

        if (threadShouldExit())
            break;

        ++count;
    }

    return count;
}

CopyFilesThread::Counts CopyFilesThread::copyFiles (const juce::File& from, const juce::File& to, int total,
                                                    std::vector<juce::File>& removable)
{
    Counts counts;

    if (to.getFullPathName().isEmpty() || ! to.isDirectory())
        to.createDirectory();

    const auto showProgress = [this, &counts, total]
    {
        setProgress (total > 0 ? (double) (counts.copied + counts.failed) / (double) total : 0.0);
    };

    for (const auto& entry : filesBelow (from))
    {
        if (threadShouldExit())
            break;

        const auto file = entry.getFile();
        const auto name = file.getFileName();

        if (name == ".DS_Store")
            continue;

        try
        {
            const auto target = to.getChildFile (file.getRelativePathFrom (from));

            if (target.existsAsFile())
            {
                setStatusMessage ("Skipping: " + name);
                ++counts.copied;

                // Only a copy known to be the same lets the old one go.
                if (target.hasIdenticalContentTo (file))
                    removable.push_back (file);
            }
            else
            {
                setStatusMessage ("Copying: " + name);

                if (copyOneFile (file, target))
                {
                    ++counts.copied;
                    removable.push_back (file);
                }
                else if (! threadShouldExit())
                {
                    ++counts.failed;
                }
            }
        }
        catch (...)
        {
            // The file stays where it was; the copy goes on with the next.
            ++counts.failed;
        }

        showProgress();
    }

    return counts;
}

bool CopyFilesThread::copyOneFile (const juce::File& file, const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // Through a temporary file, so a failed or cancelled copy leaves no partial file
    // at the target, counted against the size the file had when opened, and on the
    // disk before its original may go.
    pluvex::TemporaryFileWriter writer (target, pluvex::TemporaryFileWriter::Sync::toDisk, writeBufferBytes);

    if (! writer.openedOk())
        return false;

    const auto size = in.getTotalLength();
    juce::HeapBlock<char> block (copyBlockBytes);

    while (! in.isExhausted())
    {
        if (threadShouldExit())
            return false;

        const auto n = in.read (block.get(), copyBlockBytes);

        if (n <= 0)
            break;

        if (! writer.write (block.get(), (size_t) n))
            return false;
    }

    return in.getPosition() == size && writer.commit (size);
}

void CopyFilesThread::removeCopied (const std::vector<juce::File>& removable, const juce::File& to)
{
    for (const auto& file : removable)
    {
        if (threadShouldExit())
            return;

        // The copy must still be there, whole, when its original goes.
        const auto target = to.getChildFile (file.getRelativePathFrom (source));

        if (target.existsAsFile() && target.getSize() == file.getSize())
            file.deleteFile();
    }

    removeEmptyFolders (source);
}

void CopyFilesThread::runJob()
{
    if (source == juce::File() || destination == juce::File() || ! source.isDirectory() || overlap (source, destination))
        return;

    const auto total = countFiles (source);

    if (total <= 0 || threadShouldExit())
        return;

    std::vector<juce::File> removable;
    const auto counts = copyFiles (source, destination, total, removable);

    if (threadShouldExit())
        return;

    setStatusMessage ("Completed: " + juce::String (counts.copied) + " files copied, "
                      + juce::String (counts.failed) + " files failed");

    // A Cancel while the summary shows still keeps every old file.
    if (! waitUnlessStopped (summaryMs))
        return;

    removeCopied (removable, destination);
}
