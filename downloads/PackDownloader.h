#pragma once

#include "downloads/HttpGet.h"
#include "downloads/StopSignal.h"

#include <juce_core/juce_core.h>

#include <functional>

class PageValue;

/** Brings one category of the download folder (samples, one-shots or presets) up to
    date with the catalogue's pack list for it.

    The list is JSON (at most maxListBytes, parsed with PageValue's limits):
        {"data": [{"pack": {"id": "42", "title": "Deep House"}, "title": "Deep House",
                   "urls": [[{"folder": "/Vorn/Samples/Deep House", "filename": "Kick.wav",
                              "type": "wav", "url": "https://..."}]]}]}
    Every pack of the list that matches the wanted pack id (all of them for an empty
    id) is synchronised: each listed file that is not on disk yet is fetched into its
    folder. Folder texts are joined to the download folder's parent, so they name the
    download folder itself first ("/Vorn/..."); a folder or file that would lie outside
    the download folder (through "..", a symbolic link, or a text without its leading
    separator) is skipped before any folder is made. Only string values are read
    (the pack id may also be an integer); names are cleaned by CatalogueNames and
    names that clean to "", "." or ".." are skipped, and so are file addresses longer
    than HttpGet::maxUrlLength or with 64 query parameters or more (JUCE takes ever
    longer to read such an address). In the samples category a fetched
    ".zip" is unpacked into its folder (ZipExtractor), and a ".zip" whose folder holds
    a WAV file already is not fetched again.

    A file is kept only when its body arrived whole, with status 200 and the announced
    length; it is written through a temporary file, so a cancel, a broken transfer or
    a full disk leaves nothing. The cancel query is asked before each pack, entry and
    piece of a body; transfers end at once when the stop signal fires.

    Threading: one downloader runs on one thread (the pack-sync thread); its
    callbacks are called there.
*/
class PackDownloader
{
public:
    enum class Category { samples, oneShots, presets };

    using Progress = std::function<void (float percent)>;
    using Status = std::function<void (const juce::String& text)>;
    using CancelQuery = std::function<bool()>;

    /** The largest pack list read. */
    static constexpr juce::int64 maxListBytes = 16 * 1024 * 1024;

    PackDownloader (Category category, juce::String listURL, const juce::File& downloadFolder,
                    Progress progress, CancelQuery cancelQuery, juce::String packId, juce::String packType,
                    Status status, StopSignal& stop, HttpGet::Options options = {});

    /** Fetches the list and synchronises every matching pack. */
    void run();

    /** True when the wanted pack type is empty or names this category. */
    bool isCategory() const;

    /** True when the pack (the "pack" member of a list item) is the wanted one. */
    bool packMatches (const PageValue& pack) const;

    /** Whether a stop that even Cancel lets finish (the owner going) is due; an
        archive being unpacked stops only then. Empty: never. */
    std::function<bool()> stopsUnpacking;

    int getSyncedPackCount() const noexcept { return syncedPackCount; }
    int getMatchingPackCount() const noexcept { return matchingPackCount; }

private:
    void syncPackList (const PageValue& root);
    bool syncPack (const PageValue& item);
    void syncEntry (const PageValue& entry, const juce::File& base);
    void downloadFile (const juce::String& url, const juce::File& target);
    bool cancelled() const;

    const Category category;
    const juce::String listURL;
    const juce::File downloadFolder;
    const Progress progress;
    const CancelQuery cancelQuery;
    const juce::String packId, packType;
    const Status status;
    StopSignal& stop;
    const HttpGet::Options options;
    HttpGet::Session session; // one connection for the list and its files

    int syncedPackCount = 0;
    int matchingPackCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackDownloader)
};
