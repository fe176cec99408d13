#include "web/DownloadRequests.h"

#include "downloads/CatalogueNames.h"
#include "downloads/ContainedPath.h"
#include "downloads/HttpGet.h"
#include "platform/FileRevealer.h"
#include "processor/Constants.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/PageAddress.h"
#include "framework/PageValue.h"
#include "web/WebMessageHandler.h"

#include <juce_events/juce_events.h>

#include <charconv>
#include <stdexcept>

namespace
{
const char* const syncedFolders[] = { "Samples", "OneShots", "Presets" };

juce::String fromUTF8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String stringOrEmpty (const PageValue& value)
{
    return fromUTF8 (value.getStringOrEmpty());
}

bool boolOrFalse (const PageValue& value)
{
    return value.isBool() && value.getBool();
}

/** A pack field as text: numbers in decimal, booleans as words; containers, null
    and absent values as empty text. */
juce::String valueAsText (const PageValue& value)
{
    switch (value.getKind())
    {
        case PageValue::Kind::string:  return fromUTF8 (value.getString());
        case PageValue::Kind::int64:   return juce::String (value.getInt64());
        case PageValue::Kind::boolean: return value.getBool() ? "true" : "false";
        case PageValue::Kind::float64:
        {
            char buffer[64] {};
            const auto result = std::to_chars (std::begin (buffer), std::end (buffer) - 1, value.getFloat64());
            return result.ec == std::errc() ? juce::String (buffer, (size_t) (result.ptr - buffer)) : juce::String();
        }
        case PageValue::Kind::absent:
        case PageValue::Kind::null:
        case PageValue::Kind::array:
        case PageValue::Kind::object:
            break;
    }

    return {};
}

/** A pack list's address: http or https, within the address limits. */
bool isListAddress (const std::string& text)
{
    const auto url = PageAddress::toURL (text);
    return url.has_value() && HttpGet::isAllowed (*url);
}

bool holdsAFile (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles,
                                                             juce::File::FollowSymlinks::no))
    {
        juce::ignoreUnused (entry);
        return true;
    }

    return false;
}

juce::var packData (const juce::String& packId, const juce::String& packTitle, const juce::String& packType)
{
    auto* object = new juce::DynamicObject();

    if (packId.isNotEmpty())
        object->setProperty ("packId", packId);

    if (packTitle.isNotEmpty())
        object->setProperty ("packTitle", packTitle);

    if (packType.isNotEmpty())
        object->setProperty ("packType", packType);

    return juce::var (object);
}
} // namespace

DownloadRequests::DownloadRequests (WebMessageHandler& h, PluvexAudioProcessor& p) : handler (h), processor (p) {}

DownloadRequests::~DownloadRequests()
{
    lifetime.revoke();
}

juce::File DownloadRequests::downloadLocation() const
{
    const auto text = processor.getPreferences().getValue (vorn::downloadLocationKey).toString();

    // A relative path would be wherever the host's working folder happens to be.
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return {};

    return juce::File (text);
}

//==============================================================================
void DownloadRequests::handleOpenFolder (const PageValue& data)
{
    const auto text = stringOrEmpty (data);

    if (text.isEmpty())
        return;

    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), text]
    {
        if (const auto scope = alive.enter(); scope && ! handler.shuttingDown.load())
            revealInLocation (text);
    });
}

void DownloadRequests::revealInLocation (const juce::String& text)
{
    const auto location = downloadLocation();

    if (location == juce::File())
        return;

    juce::File target;

    if (juce::File::isAbsolutePath (text) && juce::File (text).existsAsFile())
    {
        target = juce::File (text).getParentDirectory();
    }
    else
    {
        // Page texts begin with a separator and are joined to the parent as they
        // are: one without it would name something beside the location.
        const auto cleaned = CatalogueNames::legalPathName (text);

        if (! cleaned.startsWithChar ('/') && ! cleaned.startsWithChar ('\\'))
            return;

        const auto candidate = ContainedPath::resolve (location, location.getParentDirectory(), cleaned);

        if (! candidate.has_value())
            return;

        target = candidate->existsAsFile() ? candidate->getParentDirectory() : *candidate;
    }

    // An unpacked archive is gone: its folder is what there is to show.
    if (target.getFileExtension() == ".zip")
        target = target.getParentDirectory();

    if (target.exists() && ContainedPath::isInside (location, target))
        FileRevealer::reveal (target);
}

//==============================================================================
void DownloadRequests::handleGetFilePath (const PageValue& data)
{
    try
    {
        const auto filename = stringOrEmpty (data["filename"]);
        auto folder = stringOrEmpty (data["folder"]);

        if (folder.startsWithChar ('/'))
            folder = folder.substring (1);

        const auto location = downloadLocation();
        const auto found = location == juce::File()
                             ? std::nullopt
                             : ContainedPath::resolve (location, location.getParentDirectory(), folder + "/" + filename);

        auto* result = new juce::DynamicObject();

        if (found.has_value() && ContainedPath::isStrictlyInside (location, *found) && found->existsAsFile())
        {
            result->setProperty ("filePath", found->getFullPathName());
            result->setProperty ("success", true);
        }
        else
        {
            result->setProperty ("filePath", juce::String());
            result->setProperty ("success", false);
            result->setProperty ("message", "File not found");
        }

        handler.sendEventToWeb ("Web::onFilePathResult", juce::var (result));
    }
    catch (...)
    {
        // Data that is not an object, or anything else: no answer at all.
    }
}

//==============================================================================
void DownloadRequests::handleGetSyncedFiles (const PageValue&)
{
    try
    {
        const auto location = downloadLocation();
        juce::Array<juce::var> files;

        for (const auto* name : syncedFolders)
        {
            const auto folder = location.getChildFile (name);

            // A folder that is a link to elsewhere is not the library's.
            if (location == juce::File() || ! folder.isDirectory() || ! ContainedPath::isStrictlyInside (location, folder))
                continue;

            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                     juce::File::FollowSymlinks::no))
            {
                if (files.size() >= maxSyncedFiles)
                    break;

                files.add (entry.getFile().getFileName());
            }
        }

        auto* result = new juce::DynamicObject();
        result->setProperty ("files", files);
        result->setProperty ("success", true);
        handler.sendEventToWeb ("Web::onSyncedFilesResult", juce::var (result));
    }
    catch (const std::exception&)
    {
        auto* result = new juce::DynamicObject();
        result->setProperty ("success", false);
        result->setProperty ("message", "Failed to retrieve synced files.");
        handler.sendEventToWeb ("Web::onSyncedFilesResult", juce::var (result));
    }
}

//==============================================================================
void DownloadRequests::handleQueryFileList (const PageValue& data)
{
    try
    {
        const auto& files = data["files"];
        const auto count = files.size();
        const auto location = downloadLocation();
        const auto base = location.getParentDirectory();

        // A place inside the location, or nothing.
        const auto inside = [&location, &base] (const juce::String& folder, const juce::String& name)
        {
            return location == juce::File() ? std::nullopt : ContainedPath::resolve (location, base, folder, name);
        };

        const auto isFile = [] (const std::optional<juce::File>& f) { return f.has_value() && f->existsAsFile(); };

        juce::Array<juce::var> results;

        for (std::size_t i = 0; i < count && (std::size_t) results.size() < maxQueryResults; ++i)
        {
            const auto& entry = files.element (i);
            auto folder = stringOrEmpty (entry["folder"]);
            const auto filename = stringOrEmpty (entry["filename"]);

            if (folder.startsWithChar ('/'))
                folder = folder.substring (1);

            const auto cleanedFolder = CatalogueNames::legalPathName (folder);
            const auto cleanedName = CatalogueNames::legalFileName (filename);
            const auto changed = cleanedFolder != folder || cleanedName != filename;
            const auto isZip = cleanedName.endsWith (".zip");

            // An unpacked archive is gone, but its folder holds what it held.
            const auto candidate = inside (cleanedFolder, isZip ? juce::String() : cleanedName);
            auto downloaded = isFile (candidate) || (candidate.has_value() && candidate->isDirectory() && holdsAFile (*candidate));

            if (! downloaded && changed)
                downloaded = isFile (inside (folder, filename));
            else if (! downloaded && isZip)
                downloaded = isFile (inside (cleanedFolder, cleanedName));

            auto* result = new juce::DynamicObject();
            result->setProperty ("filename", filename);
            result->setProperty ("downloaded", downloaded);
            result->setProperty ("path", "/" + folder);
            results.add (juce::var (result));
        }

        auto* answer = new juce::DynamicObject();
        answer->setProperty ("files", results);
        handler.sendEventToWeb ("Web::onFileListResults", juce::var (answer));
    }
    catch (const std::exception&)
    {
        auto* answer = new juce::DynamicObject();
        answer->setProperty ("success", false);
        answer->setProperty ("files", juce::Array<juce::var>());
        handler.sendEventToWeb ("Web::onFileListResults", juce::var (answer));
    }
}

//==============================================================================
void DownloadRequests::handleSyncSounds (const PageValue& data)
{
    try
    {
        const auto& samples = data["samples"].getString();
        const auto& oneShots = data["oneshots"].getString();
        const auto& presets = data["presets"].getString();

        // An empty address leaves its category out; any other must be a web address.
        for (const auto* address : { &samples, &oneShots, &presets })
            if (! address->empty() && ! isListAddress (*address))
                throw std::invalid_argument ("not a list address");

        const auto location = downloadLocation();

        if (! location.isDirectory())
        {
            handler.sendError ("Download location does not exist.");
            handler.syncInProgress = false;
            return;
        }

        processor.startPackSync (samples, oneShots, presets, location, {}, {}, nullptr);
        handler.sendEventToWeb ("Web::onSamplesSyncStarted", juce::var());
    }
    catch (...)
    {
        handler.sendError ("Error syncing sounds");
        handler.syncInProgress = false;
    }
}

void DownloadRequests::handleSyncPack (const PageValue& data)
{
    juce::String packId, packTitle, packType;

    try
    {
        const auto& pack = data["pack"];

        if (pack.isAbsent())
            return handler.sendError ("Missing pack payload for syncPack.");

        if (! pack.isObject())
            return handler.sendError ("Invalid pack payload for syncPack.");

        packId = valueAsText (pack["id"]).trim();
        packType = valueAsText (pack["type"]).trim();
        packTitle = valueAsText (pack["title"]).trim();

        if (packId.isEmpty())
            return handler.sendError ("Pack payload missing id for syncPack.");

        std::string addresses[3];
        const char* const members[] = { "samples", "oneshots", "presets" };

        for (int i = 0; i < 3; ++i)
        {
            const auto& value = data[members[i]];

            if (! value.isString())
                return handler.sendError ("Missing or invalid URL for " + juce::String (members[i]));

            if (value.getString().empty())
                return handler.sendError ("Missing URL for " + juce::String (members[i]));

            if (! isListAddress (value.getString()))
                return handler.sendError ("Missing or invalid URL for " + juce::String (members[i]));

            addresses[i] = value.getString();
        }

        const auto location = downloadLocation();

        if (! location.isDirectory())
        {
            handler.syncInProgress = false;
            return handler.sendError ("Download location does not exist.");
        }

        if (handler.syncInProgress.exchange (true))
            return handler.sendError ("Sync already in progress.");

        sendPackEvent ("Web::syncPackStart", packId, packTitle, packType);

        auto completion = [this, alive = lifetime.getHandle(), packId, packTitle, packType]
        {
            if (const auto scope = alive.enter(); scope && ! handler.shuttingDown.load())
                endPackSync (packId, packTitle, packType);
        };

        // A sync that did not start (another one runs) or is already over ends here:
        // its completion will never come.
        const auto started = processor.startPackSync (addresses[0], addresses[1], addresses[2], location,
                                                      packId, packType, std::move (completion));

        if (! started || ! processor.isPackSyncRunning())
            endPackSync (packId, packTitle, packType);
    }
    catch (...)
    {
        handler.sendError ("Error syncing pack");
        endPackSync (packId, packTitle, packType);
    }
}

void DownloadRequests::endPackSync (const juce::String& packId, const juce::String& packTitle, const juce::String& packType)
{
    if (handler.syncInProgress.exchange (false))
        sendPackEvent ("Web::syncPackEnd", packId, packTitle, packType);
}

void DownloadRequests::sendPackEvent (const char* eventType, const juce::String& packId, const juce::String& packTitle,
                                      const juce::String& packType)
{
    handler.sendEventToWeb (eventType, packData (packId, packTitle, packType));
}

//==============================================================================
void DownloadRequests::handleSetAutoSync (const PageValue& data)
{
    processor.getPreferences().setValue (vorn::autoSyncKey, boolOrFalse (data["autoSync"]));
}
