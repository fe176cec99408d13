#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Unpacks the WAV files of a downloaded zip archive flat into one folder, then
    removes the archive.

    Entries are taken one by one with JUCE's zip reader (never its whole-archive
    uncompress, which would also create the archive's symbolic links). Only entries
    whose name ends in ".wav" are taken; folder entries, "__MACOSX" copies, ".DS_Store",
    "desktop.ini", "Thumbs.db" and symbolic links are skipped. An entry's folders
    inside the archive are dropped and its name is cleaned (CatalogueNames), so no
    name can lead out of the folder. A name already taken in the folder, in any case,
    gets "_1", "_2" ... appended to its stem (Kick.wav, Kick_1.wav, Kick_1_2.wav).

    Each file is written through a temporary file and kept only when it holds exactly
    the size its entry declares; an archive that declares more entries or bytes than
    the limits is not unpacked at all. The archive is removed only when every WAV entry
    was written: after any failure, or a cancel, it stays beside what was written, so
    nothing of it is lost. A file that is not a zip archive (no end record, as when a
    download broke off) counts as a failure too.

    Threading: runs on the caller's thread; shares nothing.
*/
class ZipExtractor
{
public:
    static constexpr int maxEntries = 20000;
    static constexpr juce::int64 maxEntryBytes = (juce::int64) 2 * 1024 * 1024 * 1024;
    static constexpr juce::int64 maxTotalBytes = (juce::int64) 8 * 1024 * 1024 * 1024;

    struct Outcome
    {
        int written = 0;         ///< WAV files now in the folder
        int failed = 0;          ///< WAV entries that could not be written whole
        bool cancelled = false;
        bool archiveRemoved = false;
    };

    /** Unpacks archive into destination (created when missing). cancel, when set, is
        asked before each entry and while an entry is written; it stops the run and
        keeps the archive and the files written before. */
    static Outcome extractZip (const juce::File& archive, const juce::File& destination,
                               std::function<bool()> cancel = {});

    /** True for entry names that are unpacked (before their folders are dropped). */
    static bool isWantedEntryName (const juce::String& name);
};
