#include "downloads/ZipExtractor.h"

#include "downloads/CatalogueNames.h"
#include "downloads/ContainedPath.h"
#include "framework/TemporaryFileWriter.h"

#include <set>

namespace
{
constexpr int copyBlockBytes = 65536;

/** True when the file ends with a zip archive's end record, where JUCE looks for it:
    without one JUCE sees an empty archive, and a broken download would be removed
    as if it had held nothing. */
bool hasEndRecord (juce::InputStream& in)
{
    const auto length = in.getTotalLength();
    const auto searched = juce::jmin (length, (juce::int64) 65536 + 22);

    if (searched < 22 || ! in.setPosition (length - searched))
        return false;

    juce::MemoryBlock tail;

    if (in.readIntoMemoryBlock (tail, (ssize_t) searched) != (size_t) searched)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());

    for (auto i = (int) searched - 22; i >= 0; --i)
        if (bytes[i] == 0x50 && bytes[i + 1] == 0x4b && bytes[i + 2] == 0x05 && bytes[i + 3] == 0x06)
            return true;

    return false;
}

/** The folder's names as this system cannot tell them apart from the archive's, as
    the catalogue's own systems cannot: in lower case. */
std::set<juce::String> takenNames (const juce::File& folder)
{
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                             juce::File::FollowSymlinks::no))
        names.insert (entry.getFile().getFileName().toLowerCase());

    return names;
}

juce::String freeName (const juce::String& cleaned, const std::set<juce::String>& taken)
{
    auto name = cleaned;

    // Each step takes the stem of the name tried last, so suffixes accumulate; the
    // number of steps is bounded by the names in the folder.
    for (int n = 1; taken.count (name.toLowerCase()) > 0; ++n)
    {
        const auto dot = name.lastIndexOfChar ('.');
        const auto stem = dot > 0 ? name.substring (0, dot) : name;
        name = stem + "_" + juce::String (n) + ".wav";
    }

    return name;
}

enum class Copy { written, failed, cancelled };

Copy copyEntry (juce::InputStream& in, const juce::File& target, juce::int64 declaredSize,
                const std::function<bool()>& cancel)
{
    // To the disk before the archive goes.
    pluvex::TemporaryFileWriter writer (target, pluvex::TemporaryFileWriter::Sync::toDisk);

    if (! writer.openedOk())
        return Copy::failed;

    juce::HeapBlock<char> block (copyBlockBytes);

    // Never more than the entry declares (and one byte to tell that it holds more):
    // an entry that inflates beyond its size stops here instead of filling the disk.
    while (writer.getBytesWritten() <= declaredSize)
    {
        if (cancel != nullptr && cancel())
            return Copy::cancelled;

        const auto wanted = (int) juce::jmin ((juce::int64) copyBlockBytes, declaredSize + 1 - writer.getBytesWritten());
        const auto n = in.read (block.get(), wanted);

        if (n <= 0)
            break;

        if (! writer.write (block.get(), (size_t) n))
            return Copy::failed;
    }

    return writer.commit (declaredSize) ? Copy::written : Copy::failed;
}
} // namespace

bool ZipExtractor::isWantedEntryName (const juce::String& name)
{
    if (name.endsWithChar ('/') || name.endsWithChar ('\\') || name.startsWith ("__MACOSX"))
        return false;

    for (const auto* unwanted : { "/.DS_Store", "\\.DS_Store", "desktop.ini", "Thumbs.db" })
        if (name.contains (unwanted))
            return false;

    return name.endsWithIgnoreCase (".wav");
}

ZipExtractor::Outcome ZipExtractor::extractZip (const juce::File& archive, const juce::File& destination,
                                               std::function<bool()> cancel)
{
    Outcome outcome;

    if (archive == juce::File() || ! archive.existsAsFile())
        return outcome;

    juce::FileInputStream input (archive);

    if (! input.openedOk())
        return outcome;

    if (destination == juce::File() || (! destination.isDirectory() && destination.createDirectory().failed()))
        return outcome;

    if (! hasEndRecord (input))
    {
        outcome.failed = 1;
        return outcome;
    }

    juce::ZipFile zip (input);

    // What is to be written, checked before anything is: an archive over the limits
    // is refused whole rather than half unpacked.
    std::vector<int> wanted;
    juce::int64 declaredTotal = 0;

    for (int i = 0; i < zip.getNumEntries() && (int) wanted.size() <= maxEntries; ++i)
    {
        const auto* entry = zip.getEntry (i);

        if (entry != nullptr && ! entry->isSymbolicLink && isWantedEntryName (entry->filename))
        {
            wanted.push_back (i);
            declaredTotal += entry->uncompressedSize;
        }
    }

    if ((int) wanted.size() > maxEntries || declaredTotal > maxTotalBytes)
    {
        outcome.failed = (int) wanted.size();
        return outcome;
    }

    auto taken = takenNames (destination);

    for (const auto index : wanted)
    {
        if (cancel != nullptr && cancel())
        {
            outcome.cancelled = true;
            return outcome;
        }

        const auto& entry = *zip.getEntry (index);
        const auto last = entry.filename.substring (juce::jmax (entry.filename.lastIndexOfChar ('/'),
                                                                entry.filename.lastIndexOfChar ('\\')) + 1);
        const auto cleaned = CatalogueNames::legalFileName (last);

        if (cleaned.isEmpty() || cleaned == "." || cleaned == ".." || entry.uncompressedSize > maxEntryBytes)
        {
            ++outcome.failed;
            continue;
        }

        const auto target = destination.getChildFile (freeName (cleaned, taken));
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

        if (stream == nullptr || ! ContainedPath::isStrictlyInside (destination, target))
        {
            ++outcome.failed;
            continue;
        }

        const auto copied = copyEntry (*stream, target, entry.uncompressedSize, cancel);

        if (copied == Copy::cancelled)
        {
            outcome.cancelled = true;
            return outcome;
        }

        if (copied == Copy::failed)
        {
            ++outcome.failed;
            continue;
        }

        ++outcome.written;
        taken.insert (target.getFileName().toLowerCase());
    }

    if (outcome.failed == 0)
        outcome.archiveRemoved = archive.deleteFile();

    return outcome;
}
