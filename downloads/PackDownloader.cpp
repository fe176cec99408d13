#include "downloads/PackDownloader.h"

#include "downloads/CatalogueNames.h"
#include "downloads/ContainedPath.h"
#include "downloads/ZipExtractor.h"
#include "framework/TemporaryFileWriter.h"
#include "framework/PageValue.h"

namespace
{
constexpr int writeBufferBytes = 32768;

/** A string member's text; every other kind reads as empty. */
juce::String textOf (const PageValue& value)
{
    if (! value.isString())
        return {};

    const auto& text = value.getString();
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

/** Pack ids come as text or as whole numbers. */
juce::String idOf (const PageValue& value)
{
    if (value.isInt64())
        return juce::String (value.getInt64());

    return textOf (value);
}

/** A file address worth parsing: JUCE reads a URL in time that grows faster than its
    length and its number of query parameters, and a list may hold thousands. */
bool isParsableAddress (const juce::String& text)
{
    constexpr int maxQueryParameters = 64;
    return text.getNumBytesAsUTF8() <= (size_t) HttpGet::maxUrlLength
        && text.retainCharacters ("&").length() < maxQueryParameters;
}

const PageValue& memberOf (const PageValue& object, const char* name)
{
    static const PageValue absent;
    return object.isObject() ? object[name] : absent;
}

bool holdsWavFile (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles,
                                                             juce::File::FollowSymlinks::no))
        if (entry.getFile().getFileName().endsWithIgnoreCase (".wav"))
            return true;

    return false;
}

juce::StringArray wordsOf (PackDownloader::Category category)
{
    switch (category)
    {
        case PackDownloader::Category::samples:  return { "samples" };
        case PackDownloader::Category::oneShots: return { "oneshots", "one-shots", "one_shots", "one shots" };
        case PackDownloader::Category::presets:  return { "presets" };
    }

    return {};
}
} // namespace

PackDownloader::PackDownloader (Category c, juce::String url, const juce::File& folder, Progress p, CancelQuery q,
                                juce::String id, juce::String type, Status s, StopSignal& signal, HttpGet::Options o)
    : category (c), listURL (std::move (url)), downloadFolder (folder), progress (std::move (p)),
      cancelQuery (std::move (q)), packId (std::move (id)), packType (std::move (type)), status (std::move (s)),
      stop (signal), options (o)
{
}

bool PackDownloader::cancelled() const
{
    return stop.isStopRequested() || (cancelQuery != nullptr && cancelQuery());
}

bool PackDownloader::isCategory() const
{
    const auto type = packType.trim();

    if (type.isEmpty())
        return true;

    for (const auto& word : wordsOf (category))
        if (type.equalsIgnoreCase (word))
            return true;

    return false;
}

void PackDownloader::run()
{
    if (! isCategory())
    {
        if (progress != nullptr)
            progress (100.0f);

        return;
    }

    // Read whole but capped, then checked: only a 200 holds a list.
    HttpGet request (juce::URL (listURL), stop, options, session);
    const auto body = request.readBody (maxListBytes);

    if (! body.has_value() || request.getStatusCode() != 200 || cancelled())
        return;

    try
    {
        const auto root = PageValue::parse (std::string_view (static_cast<const char*> (body->getData()), body->getSize()));

        if (root.isObject())
            syncPackList (root);
    }
    catch (const PageValue::Error&)
    {
        // Not a list: this category does nothing.
    }
}

void PackDownloader::syncPackList (const PageValue& root)
{
    const auto& data = root["data"];

    if (! data.isArray())
        return;

    if (data.size() == 0)
    {
        if (progress != nullptr)
            progress (100.0f);

        return;
    }

    int matching = 0;

    for (size_t i = 0; i < data.size(); ++i)
        if (const auto& item = data.element (i); item.isObject() && packMatches (item["pack"]))
            ++matching;

    if (matching == 0)
    {
        if (progress != nullptr)
            progress (100.0f);

        return;
    }

    matchingPackCount = matching;
    syncedPackCount = 0;

    for (size_t i = 0; i < data.size() && ! cancelled(); ++i)
    {
        if (syncPack (data.element (i)))
        {
            ++syncedPackCount;

            if (progress != nullptr)
                progress ((float) syncedPackCount / (float) matchingPackCount * 100.0f);
        }
    }
}

bool PackDownloader::packMatches (const PageValue& pack) const
{
    const auto wanted = packId.trim();

    if (wanted.isEmpty())
        return true;

    if (! pack.isObject())
        return false;

    const auto id = idOf (pack["id"]).trim();
    return id.isNotEmpty() && id == wanted;
}

bool PackDownloader::syncPack (const PageValue& item)
{
    if (! item.isObject())
        return false;

    const auto& pack = item["pack"];

    if (! packMatches (pack))
        return false;

    // An item without its titles counts as synchronised and fetches nothing.
    if (textOf (memberOf (pack, "title")).isEmpty() || textOf (item["title"]).isEmpty())
        return true;

    const auto base = downloadFolder.getParentDirectory();
    const auto& urls = item["urls"];

    if (! urls.isArray())
        return true;

    for (size_t g = 0; g < urls.size() && ! cancelled(); ++g)
    {
        const auto& group = urls.element (g);

        if (! group.isArray())
            continue;

        for (size_t e = 0; e < group.size() && ! cancelled(); ++e)
            if (const auto& entry = group.element (e); entry.isObject())
                syncEntry (entry, base);
    }

    return true;
}

void PackDownloader::syncEntry (const PageValue& entry, const juce::File& base)
{
    const auto folder = CatalogueNames::legalPathName (textOf (entry["folder"]));
    const auto name = CatalogueNames::legalFileName (textOf (entry["filename"]));
    const auto url = textOf (entry["url"]);

    if (folder.isEmpty() || name.isEmpty() || url.isEmpty() || name == "." || name == ".." || ! isParsableAddress (url))
        return;

    // Joined without a separator, as the catalogue writes them: a text that does not
    // begin with one would be glued to the parent's own name, beside the download
    // folder rather than in it.
    if (! folder.startsWithChar ('/') && ! folder.startsWithChar ('\\'))
        return;

    // Both checked before any folder is made: ".." or a link must not lead out.
    const auto directory = ContainedPath::resolve (downloadFolder, base, folder);

    if (! directory.has_value())
        return;

    const auto target = ContainedPath::resolve (downloadFolder, *directory, {}, name);

    // Pack files are not waited for on the disk (a sync writes hundreds), so a crash can
    // leave an empty file under a final name: that one is fetched again.
    if (! target.has_value() || *target == *directory || target->isDirectory()
        || (target->existsAsFile() && target->getSize() > 0))
        return;

    if (! directory->isDirectory() && directory->createDirectory().failed())
        return;

    if (target->getFileExtension().equalsIgnoreCase (".zip") && holdsWavFile (*directory))
        return;

    downloadFile (url, *target);
}

void PackDownloader::downloadFile (const juce::String& url, const juce::File& target)
{
    HttpGet request (juce::URL (url), stop, options, session);

    if (! request.open() || request.getStatusCode() != 200)
        return;

    const auto total = request.getTotalLength();
    pluvex::TemporaryFileWriter writer (target, pluvex::TemporaryFileWriter::Sync::bySystem, writeBufferBytes);

    if (! writer.openedOk())
        return;

    const auto counter = "\n" + juce::String (syncedPackCount) + " / " + juce::String (matchingPackCount) + " synced";

    // Each piece goes to the file as it arrives; a cancel or a failed write ends the
    // transfer, and the writer deletes its temporary file on every early return.
    const auto whole = request.readInto ([&] (const void* data, size_t size)
    {
        if (cancelled() || ! writer.write (data, size))
            return false;

        if (progress != nullptr && total > 0)
            progress ((float) ((double) writer.getBytesWritten() / (double) total * 100.0));

        if (status != nullptr)
            status (counter);

        return true;
    });

    if (! whole || cancelled() || ! writer.commit (total >= 0 ? total : -1))
        return;

    if (category == Category::samples && target.getFileExtension().toLowerCase() == ".zip")
        ZipExtractor::extractZip (target, target.getParentDirectory(), stopsUnpacking);
}
