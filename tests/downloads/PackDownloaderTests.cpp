#include "downloads/PackDownloader.h"
#include "tests/support/PackListServer.h"
#include "tests/support/TestFolder.h"
#include "tests/support/ZipFixture.h"
#include "framework/PageValue.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
using Category = PackDownloader::Category;
using Entries = juce::Array<juce::var>;

struct PackDownloaderTest : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (served.isRunning());
        base = clearedFolderForThisTest ("packs");
        location = base.getChildFile ("Vorn");
        ASSERT_TRUE (location.createDirectory());
    }

    /** One category's sync of the list, run to its end here. */
    void sync (Category category, const juce::String& listURL, const juce::String& id = {}, const juce::String& type = {})
    {
        PackDownloader downloader (category, listURL, location, [this] (float p) { progress.add (p); }, nullptr,
                                   id, type, [this] (const juce::String& s) { statuses.addIfNotAlreadyThere (s.trim()); }, stop);
        downloader.run();
        synced = downloader.getSyncedPackCount();
    }

    juce::StringArray filesBelow (const juce::File& folder) const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                 juce::File::FollowSymlinks::no))
            names.add (entry.getFile().getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    PackListServer served { "packs" };
    StopSignal stop;
    juce::File base, location;
    juce::Array<float> progress;
    juce::StringArray statuses;
    int synced = 0;
};
} // namespace

TEST_F (PackDownloaderTest, MissingFilesLandInTheirFoldersAndASecondSyncRequestsNothing)
{
    const auto list = served.publish ("samples.json", PackListServer::listOf ({
        PackListServer::item ("1", "Deep House", Entries {
            PackListServer::entry ("/Vorn/Samples/Deep House", "C# Kick.wav", served.addFile ("kick.wav", 70000, 1)),
            PackListServer::entry ("/Vorn\\Samples\\Deep House\\Loops", "Loop?.wav", served.addFile ("loop.wav", 3000, 2)) }),
        PackListServer::item (42, "Techno", Entries {
            PackListServer::entry ("/Vorn/Samples/Techno", "Hat.wav", served.url ("/chunked/hat.wav")) }),
    }));
    served.addFile ("hat.wav", 9000, 3);

    sync (Category::samples, list);

    EXPECT_EQ (filesBelow (location.getChildFile ("Samples")),
               juce::StringArray ({ "Deep House", "Deep House/C# Kick.wav", "Deep House/Loops", "Deep House/Loops/Loop.wav",
                                    "Techno", "Techno/Hat.wav" }));
    EXPECT_TRUE (location.getChildFile ("Samples/Deep House/C# Kick.wav").hasIdenticalContentTo (served.root.getChildFile ("kick.wav")));
    EXPECT_TRUE (location.getChildFile ("Samples/Techno/Hat.wav").hasIdenticalContentTo (served.root.getChildFile ("hat.wav")));
    EXPECT_EQ (synced, 2);
    EXPECT_EQ (progress.getLast(), 100.0f);
    EXPECT_TRUE (statuses.contains ("0 / 2 synced")) << statuses.joinIntoString (" | ");
    EXPECT_TRUE (statuses.contains ("1 / 2 synced")) << statuses.joinIntoString (" | ");

    // Everything is there: the list is fetched again, no file is.
    served.server->clearLog();
    sync (Category::samples, list);
    EXPECT_EQ (served.server->countGets ("/files/samples.json"), 1);
    EXPECT_EQ (served.server->countGets ("/files/") + served.server->countGets ("/chunked/"), 1);
}

TEST_F (PackDownloaderTest, CategoriesAndPackIdsChooseWhatIsSynchronised)
{
    struct Case { Category category; const char* type; bool runs; };

    for (const auto& c : { Case { Category::oneShots, "  One Shots ", true }, Case { Category::samples, "  One Shots ", false },
                           Case { Category::samples, "Samples", true }, Case { Category::presets, "PRESETS", true },
                           Case { Category::oneShots, "one_shots", true }, Case { Category::presets, "loops", false },
                           Case { Category::samples, "", true } })
    {
        PackDownloader downloader (c.category, {}, location, nullptr, nullptr, {}, c.type, nullptr, stop);
        EXPECT_EQ (downloader.isCategory(), c.runs) << c.type;
    }

    const auto pack = [] (const char* json) { return PageValue::parse (json); };
    const auto matches = [this] (const juce::String& wanted, const PageValue& p)
    {
        return PackDownloader (Category::samples, {}, location, nullptr, nullptr, wanted, {}, nullptr, stop).packMatches (p);
    };

    EXPECT_TRUE (matches ("42", pack (R"({"id": 42})")));
    EXPECT_TRUE (matches (" 42 ", pack (R"({"id": " 42"})")));
    EXPECT_FALSE (matches ("abc", pack (R"({"id": "ABC"})")));
    EXPECT_FALSE (matches ("42", pack (R"({"id": 42.5})")));
    EXPECT_FALSE (matches ("42", pack (R"({"id": ""})")));
    EXPECT_FALSE (matches ("42", pack (R"("42")")));
    EXPECT_TRUE (matches ("", pack ("null")));

    // Another category's type runs nothing and reports the bar full.
    served.server->clearLog();
    sync (Category::samples, served.url ("/files/none.json"), {}, "presets");
    EXPECT_EQ (progress, juce::Array<float> { 100.0f });
    EXPECT_EQ (served.server->countGets ("/"), 0);
}

TEST_F (PackDownloaderTest, ListsOfTheWrongShapeFetchNothing)
{
    const auto file = served.addFile ("kick.wav");
    const auto good = [&file] (const juce::var& folder, const juce::var& name) { return PackListServer::entry (folder, name, file); };

    const juce::String lists[] = {
        "[1, 2, 3]", R"({"data": {"a": 1}})", R"({"data": "x"})", "not json at all", R"({"data": [1, "x", null]})",
        R"({"data": [{"pack": {"id": "1", "title": "P"}, "title": "P", "urls": {"a": []}}]})",
        R"({"data": [{"pack": {"id": "1", "title": "P"}, "title": "P", "urls": [[1, "x"], {"a": 1}]}]})",
        PackListServer::listOf ({
            PackListServer::item ("1", "Numbers", Entries { good (5, "a.wav"), good ("/Vorn/A", 7), PackListServer::entry ("/Vorn/A", "b.wav", 9) }),
            PackListServer::item ("2", "Objects", Entries { good (juce::var (new juce::DynamicObject()), "a.wav"), good ("/Vorn/A", juce::Array<juce::var> { "a.wav" }) }),
            PackListServer::item ("3", "Empty", Entries { good ("", "a.wav"), good ("/Vorn/A", ""), PackListServer::entry ("/Vorn/A", "c.wav", "") }),
            PackListServer::item ("4", "Dots", Entries { good ("/Vorn/A", "."), good ("/Vorn/A", ".."), good ("/Vorn/A", "?:*") }),
            PackListServer::item ("5", "", Entries { good ("/Vorn/A", "untitled.wav") }),
            PackListServer::item ("6", "Addresses", Entries {
                PackListServer::entry ("/Vorn/A", "query.wav", file + "?" + juce::String::repeatedString ("&a=1", 100)),
                PackListServer::entry ("/Vorn/A", "long.wav", file + "?" + juce::String::repeatedString ("x", 20000)) }) }),
    };

    for (const auto& json : lists)
    {
        served.server->clearLog();
        sync (Category::samples, served.publish ("list.json", json));
        EXPECT_TRUE (filesBelow (location).isEmpty()) << json << ": " << filesBelow (location).joinIntoString (", ");
        EXPECT_EQ (served.server->countGets ("/files/kick.wav"), 0) << json;
    }

    // An item without its titles counts as synchronised all the same.
    EXPECT_EQ (synced, 6);

    // A list that is not answered with 200, or is larger than a list may be, is not read.
    for (const auto* path : { "/status/404/list.json", "/announce/20000000/list.json", "/html/list.json" })
    {
        sync (Category::samples, served.url (path));
        EXPECT_TRUE (filesBelow (location).isEmpty()) << path;
    }
}

TEST_F (PackDownloaderTest, FoldersThatLeaveTheDownloadFolderCreateNothingAnywhere)
{
    const auto outside = base.getChildFile ("Outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (location.getChildFile ("Linked"), true));
    const auto file = served.addFile ("kick.wav");

    const auto list = served.publish ("samples.json", PackListServer::listOf ({
        PackListServer::item ("1", "Climb", Entries {
            PackListServer::entry ("/Vorn/../Escaped", "a.wav", file),
            PackListServer::entry ("/Vorn/Samples/../../../../tmp/vorn-escape", "b.wav", file),
            PackListServer::entry ("/Vorn\\..\\..\\Escaped2", "c.wav", file),
            PackListServer::entry ("/Vorn/Linked/Deep", "d.wav", file),
            PackListServer::entry ("/Vorn/Linked", "e.wav", file),
            PackListServer::entry ("Vorn/Samples", "f.wav", file),      // glued to the parent's name
            PackListServer::entry ("/Other/Samples", "g.wav", file),    // beside the download folder
            PackListServer::entry ("/Vorn/Samples", "../h.wav", file),  // the name's separators are removed
        }) }));

    sync (Category::samples, list);

    EXPECT_EQ (filesBelow (base), juce::StringArray ({ "Outside", "Vorn", "Vorn/Linked", "Vorn/Samples", "Vorn/Samples/..h.wav" }));
    EXPECT_FALSE (juce::File ("/tmp/vorn-escape").exists());
    EXPECT_EQ (served.server->countGets ("/files/kick.wav"), 1);
}

TEST_F (PackDownloaderTest, ArchivesAreUnpackedInSamplesOnlyAndNotFetchedAgain)
{
    ASSERT_TRUE (ZipFixture::write (served.root.getChildFile ("pack.zip"),
                                    { ZipFixture::file ("Pack/Kick.wav"), ZipFixture::file ("Pack/Snare.wav", 900, 2) }));
    const auto zip = served.url ("/files/pack.zip");

    const auto samples = served.publish ("samples.json", PackListServer::listOf ({
        PackListServer::item ("1", "Zipped", Entries { PackListServer::entry ("/Vorn/Samples/Zipped", "pack.zip", zip) }) }));
    const auto oneShots = served.publish ("oneshots.json", PackListServer::listOf ({
        PackListServer::item ("1", "Zipped", Entries { PackListServer::entry ("/Vorn/OneShots/Zipped", "pack.zip", zip) }) }));

    sync (Category::samples, samples);
    sync (Category::oneShots, oneShots);

    EXPECT_EQ (filesBelow (location), juce::StringArray ({ "OneShots", "OneShots/Zipped", "OneShots/Zipped/pack.zip",
                                                           "Samples", "Samples/Zipped", "Samples/Zipped/Kick.wav",
                                                           "Samples/Zipped/Snare.wav" }));

    // The archive is gone, but its folder holds WAV files: it is not fetched again.
    served.server->clearLog();
    sync (Category::samples, samples);
    EXPECT_EQ (served.server->countGets ("/files/pack.zip"), 0);
}

TEST_F (PackDownloaderTest, OnlyWholeBodiesAreKeptAndAMissingFileIsFetchedNextTime)
{
    const auto file = served.addFile ("kick.wav", 40000);
    const auto entries = [this] (const juce::String& prefix)
    {
        return Entries { PackListServer::entry ("/Vorn/Samples/P", "short.wav", served.url (prefix + "kick.wav")),
                         PackListServer::entry ("/Vorn/Samples/P", "cut.wav", served.url ("/chunkedshort/kick.wav")),
                         PackListServer::entry ("/Vorn/Samples/P", "missing.wav", served.url ("/status/404/kick.wav")) };
    };

    sync (Category::samples, served.publish ("bad.json", PackListServer::listOf ({ PackListServer::item ("1", "P", entries ("/short/")) })));
    EXPECT_EQ (filesBelow (location.getChildFile ("Samples/P")), juce::StringArray());

    sync (Category::samples, served.publish ("good.json", PackListServer::listOf ({ PackListServer::item ("1", "P", entries ("/files/")) })));
    EXPECT_EQ (filesBelow (location.getChildFile ("Samples/P")), juce::StringArray ("short.wav"));
    EXPECT_TRUE (location.getChildFile ("Samples/P/short.wav").hasIdenticalContentTo (served.root.getChildFile ("kick.wav")));

    // An empty file under the name, as a crash can leave one whose data never reached
    // the disk, is fetched again instead of counting as there.
    const auto target = location.getChildFile ("Samples/P/short.wav");
    ASSERT_TRUE (target.deleteFile() && target.create().wasOk());
    ASSERT_EQ (target.getSize(), 0);
    sync (Category::samples, served.publish ("good.json", PackListServer::listOf ({ PackListServer::item ("1", "P", entries ("/files/")) })));
    EXPECT_TRUE (target.hasIdenticalContentTo (served.root.getChildFile ("kick.wav")));
    juce::ignoreUnused (file);
}
