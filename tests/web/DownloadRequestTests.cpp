#include "platform/FileRevealer.h"
#include "tests/support/FakeDesktopTools.h"
#include "tests/support/PackListServer.h"
#include "tests/web/RequestFixture.h"
#include "web/DownloadRequests.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
using Entries = juce::Array<juce::var>;

struct DownloadRequestsTest : public ::testing::Test, public RequestFixture
{
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        base = TestEnvironment::home().getChildFile ("requests").getChildFile (test->name());
        base.deleteRecursively();
        location = base.getChildFile ("Vorn");
        ASSERT_TRUE (location.createDirectory());
        processor->getPreferences().setValue ("download_location", location.getFullPathName());
    }

    juce::File put (const juce::String& path, const juce::String& text = "RIFF") const
    {
        const auto file = base.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    /** The JSON of each event of the type, in order. */
    juce::StringArray sent (const juce::String& type) const
    {
        juce::StringArray found;

        for (const auto& e : eventsOf (type))
            found.add (juce::JSON::toString (e.data, true));

        return found;
    }

    /** Runs what was posted before this call. */
    static bool runPostedSteps()
    {
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return waitFor ([done] { return *done; });
    }

    juce::File base, location;
};

juce::String pathJSON (const juce::File& file) { return juce::JSON::toString (file.getFullPathName()); }

/** Expected event data written as the events are: compact JSON in, JUCE's form out. */
juce::StringArray json (const juce::String& compact) { return { juce::JSON::toString (juce::JSON::parse (compact), true) }; }
} // namespace

//==============================================================================
TEST_F (DownloadRequestsTest, OpenFolderShowsFoldersInsideTheLocationOnly)
{
    FakeDesktopTools desktop;
    const auto kick = put ("Vorn/Samples/Deep/Kick.wav");
    const auto outside = put ("Outside/Secret.wav");
    base.getChildFile ("Outside").createSymbolicLink (location.getChildFile ("Linked"), true);

    for (const auto& data : { pathJSON (outside), juce::String (R"("/Vorn/../Outside/Secret.wav")"),
                              juce::String (R"("/Vorn/Linked/Secret.wav")"), juce::String (R"("Vorn/Samples")"),
                              juce::String (R"("")"), juce::String ("5"), juce::String (R"("/Vorn/Missing")") })
        send ("Plugin::openFolder", data);

    // A file's folder, by its full path or by its page path, and the folder of an
    // archive that has been unpacked and removed.
    send ("Plugin::openFolder", pathJSON (kick));
    send ("Plugin::openFolder", R"("/Vorn/Samples/Deep/Kick.wav")");
    send ("Plugin::openFolder", R"("/Vorn/Samples/Deep/pack.zip")");
    send ("Plugin::openFolder", R"("/Vorn/Samples")");

    // The reveal is posted: nothing happened inside the request.
    EXPECT_FALSE (desktop.log.exists());

    // The reveals run side by side, so their calls may come in any order.
    const auto deep = "['" + FileRevealer::fileURI (kick.getParentDirectory()) + "']";
    const auto samples = "['" + FileRevealer::fileURI (location.getChildFile ("Samples")) + "']";
    ASSERT_TRUE (waitFor ([&desktop] { return desktop.calls().size() == 4; }));

    const auto count = [&desktop] (const juce::String& text)
    {
        int n = 0;

        for (const auto& call : desktop.calls())
            n += call.endsWith (text + "\t") ? 1 : 0;

        return n;
    };

    EXPECT_EQ (count (deep), 3) << desktop.calls().joinIntoString ("\n");
    EXPECT_EQ (count (samples), 1) << desktop.calls().joinIntoString ("\n");

    EXPECT_TRUE (errors().isEmpty());
}

TEST_F (DownloadRequestsTest, GetFilePathFindsFilesInsideTheLocationOnly)
{
    const auto kick = put ("Vorn/Samples/Deep/C# Kick.wav");
    put ("Outside/Secret.wav");
    base.getChildFile ("Outside/Secret.wav").createSymbolicLink (location.getChildFile ("Samples/Link.wav"), true);

    const auto found = R"({"filePath":)" + pathJSON (kick) + R"(,"success":true})";
    const auto notFound = juce::String (R"({"filePath":"","success":false,"message":"File not found"})");

    struct Case { const char* data; juce::String expected; };
    const Case cases[] = {
        { R"({"folder": "/Vorn/Samples/Deep", "filename": "C# Kick.wav"})", found },
        { R"({"folder": "Vorn/Samples/Deep", "filename": "C# Kick.wav"})", found },
        { R"({"folder": "/Vorn/Samples/Deep", "filename": "Snare.wav"})", notFound },
        { R"({"folder": "/Vorn/Samples", "filename": "Deep"})", notFound },
        { R"({"folder": "/Vorn/Samples", "filename": "Link.wav"})", notFound },
        { R"({"folder": "/Vorn/../Outside", "filename": "Secret.wav"})", notFound },
        { R"({"folder": "/Outside", "filename": "Secret.wav"})", notFound },
        { R"({"folder": 5, "filename": "x"})", notFound },
    };

    for (const auto& c : cases)
    {
        page->clear();
        send ("Plugin::getFilePath", c.data);
        EXPECT_EQ (sent ("Web::onFilePathResult"), json (c.expected)) << c.data;
    }

    // Data that is not an object gets no answer at all.
    page->clear();
    send ("Plugin::getFilePath", R"("/Vorn/Samples/Deep/C# Kick.wav")");
    EXPECT_TRUE (page->events.empty());
}

TEST_F (DownloadRequestsTest, GetSyncedFilesListsTheThreeFoldersOnly)
{
    put ("Vorn/Samples/Deep/Kick.wav");
    put ("Vorn/Samples/Other/Kick.wav");
    put ("Vorn/OneShots/Hit.wav");
    put ("Vorn/Presets/Lead.plv");
    put ("Vorn/Processed/Rendered.wav");
    put ("Outside/Secret.wav");
    base.getChildFile ("Outside").createSymbolicLink (location.getChildFile ("Samples/Linked"), true);

    send ("Plugin::getSyncedFiles");
    const auto events = eventsOf ("Web::onSyncedFilesResult");
    ASSERT_EQ (events.size(), 1u);

    juce::StringArray names;

    for (const auto& name : *events[0].data["files"].getArray())
        names.add (name.toString());

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Hit.wav", "Kick.wav", "Kick.wav", "Lead.plv" }));
    EXPECT_EQ (events[0].data["success"], juce::var (true));
}

TEST_F (DownloadRequestsTest, QueryFileListTellsWhatIsOnDisk)
{
    put ("Vorn/Samples/Deep/Kick.wav");
    put ("Vorn/Samples/Deep/What.wav");          // the cleaned name of "What?.wav"
    put ("Vorn/Samples/Zipped/Unpacked.wav");    // an archive's folder
    put ("Vorn/Samples/Kept/pack.zip");          // an archive that stayed
    put ("Outside/Secret.wav");
    base.getChildFile ("Outside").createSymbolicLink (location.getChildFile ("Linked"), true);

    send ("Plugin::queryFileList", R"({"files": [
        {"folder": "/Vorn/Samples/Deep", "filename": "Kick.wav"},
        {"folder": "Vorn/Samples/Deep", "filename": "What?.wav"},
        {"folder": "/Vorn/Samples/Deep", "filename": "Snare.wav"},
        {"folder": "/Vorn/Samples/Zipped", "filename": "pack.zip"},
        {"folder": "/Vorn/Samples/Kept", "filename": "pack.zip"},
        {"folder": "/Vorn/Samples/Empty", "filename": "pack.zip"},
        {"folder": "/Vorn/Linked", "filename": "Secret.wav"},
        {"folder": "/Vorn/../Outside", "filename": "Secret.wav"},
        {"folder": 7, "filename": "Kick.wav"}
    ]})");

    EXPECT_EQ (sent ("Web::onFileListResults"), json (R"({"files":[)"
        R"({"filename":"Kick.wav","downloaded":true,"path":"/Vorn/Samples/Deep"},)"
        R"({"filename":"What?.wav","downloaded":true,"path":"/Vorn/Samples/Deep"},)"
        R"({"filename":"Snare.wav","downloaded":false,"path":"/Vorn/Samples/Deep"},)"
        R"({"filename":"pack.zip","downloaded":true,"path":"/Vorn/Samples/Zipped"},)"
        R"({"filename":"pack.zip","downloaded":true,"path":"/Vorn/Samples/Kept"},)"
        R"({"filename":"pack.zip","downloaded":false,"path":"/Vorn/Samples/Empty"},)"
        R"({"filename":"Secret.wav","downloaded":false,"path":"/Vorn/Linked"},)"
        R"({"filename":"Secret.wav","downloaded":false,"path":"/Vorn/../Outside"},)"
        R"({"filename":"Kick.wav","downloaded":false,"path":"/"}]})"));
}

TEST_F (DownloadRequestsTest, QueryFileListAnswersForAtMost500EntriesAndFailsWhole)
{
    std::string list = R"({"files": [)";

    for (int i = 0; i < 600; ++i)
        list += (i > 0 ? "," : "") + std::string (R"({"folder": "/Vorn", "filename": "f)") + std::to_string (i) + R"(.wav"})";

    sendRaw ("Plugin::queryFileList", list + "]}");
    const auto results = eventsOf ("Web::onFileListResults");
    ASSERT_EQ (results.size(), 1u);
    ASSERT_EQ (results[0].data["files"].size(), 500);
    EXPECT_EQ (results[0].data["files"][499]["filename"].toString(), "f499.wav");

    // "files" as an object: its member values, in order.
    page->clear();
    send ("Plugin::queryFileList", R"({"files": {"b": {"filename": "x.wav"}, "a": {"filename": "y.wav"}}})");
    EXPECT_EQ (eventsOf ("Web::onFileListResults").at (0).data["files"][1]["filename"].toString(), "y.wav");

    const auto failure = juce::String (R"({"success":false,"files":[]})");

    for (const auto* data : { R"({"files": ["x.wav"]})", R"({"files": [{"filename": "a.wav"}, 5]})", R"({"files": 5})",
                              R"({})", R"("files")", R"([{"files": []}])" })
    {
        page->clear();
        send ("Plugin::queryFileList", data);
        EXPECT_EQ (sent ("Web::onFileListResults"), json (failure)) << data;
        EXPECT_TRUE (errors().isEmpty()) << data;
    }
}

TEST_F (DownloadRequestsTest, SetAutoSyncStoresABoolean)
{
    for (const auto& [data, expected] : { std::pair { R"({"autoSync": true})", true }, { R"({"autoSync": "true"})", false },
                                          { R"({"autoSync": 1})", false }, { R"({})", false } })
    {
        processor->getPreferences().setValue ("auto_sync", ! expected);
        send ("Plugin::setAutoSync", data);
        EXPECT_EQ (processor->getPreferences().getValue ("auto_sync"), juce::var (expected)) << data;
    }

    send ("Plugin::setAutoSync", "true");
    EXPECT_EQ (errors(), juce::StringArray ("This type is not an object"));
}

//==============================================================================
struct PackRequests : public DownloadRequestsTest
{
    void SetUp() override
    {
        DownloadRequestsTest::SetUp();
        ASSERT_TRUE (served.isRunning());
        served.addFile ("kick.wav", 3000);
        served.addFile ("big.bin", 300000);
    }

    juce::String list (const juce::String& name, const juce::String& path)
    {
        return served.publish (name, PackListServer::listOf ({
            PackListServer::item ("42", "Deep", Entries { PackListServer::entry ("/Vorn/Samples/Deep", "Kick.wav", served.url (path)) }) }));
    }

    /** A "Plugin::syncPack" request for the pack whose samples list has its file at
        samplesPath; each path gets a list of its own, published before the request. */
    juce::String syncPackData (const juce::String& packJSON, const juce::String& samplesPath = "/files/kick.wav")
    {
        const auto name = "samples-" + juce::String (samplesPath.hashCode64()) + ".json";
        return R"({"pack": )" + packJSON + R"(, "samples": )" + juce::JSON::toString (list (name, samplesPath))
             + R"(, "oneshots": )" + juce::JSON::toString (served.url ("/files/none.json"))
             + R"(, "presets": )" + juce::JSON::toString (served.url ("/files/none.json")) + "}";
    }

    bool waitForSyncToEnd() { return waitFor ([this] { return ! processor->isPackSyncRunning(); }, 20000); }

    PackListServer served { "pack-requests" };
};

TEST_F (PackRequests, SyncPackReportsItsStartAndOneEnd)
{
    send ("Plugin::syncPack", syncPackData (R"({"id": 42, "title": " Deep ", "type": "Samples"})", "/slow/20/big.bin"));
    EXPECT_TRUE (handler->syncInProgress.load());
    EXPECT_EQ (sent ("Web::syncPackStart"), json (R"({"packId":"42","packTitle":"Deep","packType":"Samples"})"));

    // Until that sync has ended, another is refused.
    send ("Plugin::syncPack", syncPackData (R"({"id": "7"})"));
    EXPECT_EQ (errors(), juce::StringArray ("Sync already in progress."));

    ASSERT_TRUE (waitFor ([this] { return ! eventsOf ("Web::syncPackEnd").empty(); }, 20000));
    EXPECT_EQ (sent ("Web::syncPackEnd"), json (R"({"packId":"42","packTitle":"Deep","packType":"Samples"})"));
    EXPECT_FALSE (handler->syncInProgress.load());
    EXPECT_TRUE (location.getChildFile ("Samples/Deep/Kick.wav").existsAsFile());

    // Title and type are left out when empty.
    page->clear();
    send ("Plugin::syncPack", syncPackData (R"({"id": "42"})"));
    ASSERT_TRUE (waitFor ([this] { return ! eventsOf ("Web::syncPackEnd").empty(); }, 20000));
    EXPECT_EQ (sent ("Web::syncPackStart"), json (R"({"packId":"42"})"));
    EXPECT_EQ (sent ("Web::syncPackEnd").size(), 1);
}

TEST_F (PackRequests, SyncPackThatCannotStartEndsAtOnce)
{
    // A sync of every pack runs: the pack's own cannot start, and its end is told now
    // rather than never.
    send ("Plugin::syncSounds", R"({"samples": )" + juce::JSON::toString (list ("all.json", "/stall/big.bin"))
                                  + R"(, "oneshots": "", "presets": ""})");
    EXPECT_EQ (sent ("Web::onSamplesSyncStarted"), juce::StringArray ("null"));
    ASSERT_TRUE (served.server->waitForLogLine ("HOLD /stall/big.bin"));

    send ("Plugin::syncPack", syncPackData (R"({"id": "42"})"));
    EXPECT_EQ (sent ("Web::syncPackStart").size(), 1);
    EXPECT_EQ (sent ("Web::syncPackEnd"), json (R"({"packId":"42"})"));
    EXPECT_FALSE (handler->syncInProgress.load());
}

TEST_F (PackRequests, SyncPackErrors)
{
    const auto samples = juce::JSON::toString (served.url ("/files/samples.json"));

    struct Case { juce::String data; juce::String error; };
    const Case cases[] = {
        { R"({"samples": "x"})", "Missing pack payload for syncPack." },
        { R"({"pack": "42"})", "Invalid pack payload for syncPack." },
        { R"({"pack": {"id": "   "}})", "Pack payload missing id for syncPack." },
        { R"({"pack": {"title": "Deep"}})", "Pack payload missing id for syncPack." },
        { R"({"pack": {"id": 42}})", "Missing or invalid URL for samples" },
        { R"({"pack": {"id": 42}, "samples": 5})", "Missing or invalid URL for samples" },
        { R"({"pack": {"id": 42}, "samples": ""})", "Missing URL for samples" },
        { R"({"pack": {"id": 42}, "samples": "ftp://127.0.0.1/list.json"})", "Missing or invalid URL for samples" },
        { R"({"pack": {"id": 42}, "samples": )" + samples + R"(, "oneshots": )" + samples + R"(})", "Missing or invalid URL for presets" },
        { R"([1])", "Error syncing pack" },
    };

    for (const auto& c : cases)
    {
        page->clear();
        send ("Plugin::syncPack", c.data);
        EXPECT_EQ (errors(), juce::StringArray (c.error)) << c.data;
        EXPECT_TRUE (eventsOf ("Web::syncPackStart").empty()) << c.data;
    }

    // A missing location, and a failure while a pack's sync is flagged, both clear the flag.
    page->clear();
    handler->syncInProgress = true;
    send ("Plugin::syncPack", "[1]");
    EXPECT_EQ (sent ("Web::syncPackEnd"), json ("{}"));

    page->clear();
    handler->syncInProgress = true;
    processor->getPreferences().setValue ("download_location", base.getChildFile ("Gone").getFullPathName());
    send ("Plugin::syncPack", syncPackData (R"({"id": 42})"));
    EXPECT_EQ (errors(), juce::StringArray ("Download location does not exist."));
    EXPECT_FALSE (handler->syncInProgress.load());
}

TEST_F (PackRequests, SyncSoundsErrorsAndItsSync)
{
    const auto url = juce::JSON::toString (list ("samples.json", "/files/kick.wav"));

    for (const auto& data : { juce::String (R"("x")"), juce::String (R"({"samples": )") + url + "}",
                              R"({"samples": )" + url + R"(, "oneshots": 5, "presets": ""})",
                              juce::String (R"({"samples": "file:///etc/passwd", "oneshots": "", "presets": ""})") })
    {
        page->clear();
        handler->syncInProgress = true;
        send ("Plugin::syncSounds", data);
        EXPECT_EQ (errors(), juce::StringArray ("Error syncing sounds")) << data;
        EXPECT_FALSE (handler->syncInProgress.load()) << data;
        EXPECT_FALSE (processor->isPackSyncRunning()) << data;
    }

    page->clear();
    send ("Plugin::syncSounds", R"({"samples": )" + url + R"(, "oneshots": "", "presets": ""})");
    EXPECT_TRUE (errors().isEmpty());
    EXPECT_EQ (sent ("Web::onSamplesSyncStarted"), juce::StringArray ("null"));
    ASSERT_TRUE (waitForSyncToEnd());
    EXPECT_TRUE (location.getChildFile ("Samples/Deep/Kick.wav").existsAsFile());
    EXPECT_FALSE (handler->syncInProgress.load()); // never set by this request

    page->clear();
    processor->getPreferences().setValue ("download_location", "");
    send ("Plugin::syncSounds", R"({"samples": )" + url + R"(, "oneshots": "", "presets": ""})");
    EXPECT_EQ (errors(), juce::StringArray ("Download location does not exist."));
}

TEST_F (PackRequests, ACompletionAfterTheHandlerHasGoneSendsNothing)
{
    send ("Plugin::syncPack", syncPackData (R"({"id": "42"})", "/stall/big.bin"));
    ASSERT_TRUE (served.server->waitForLogLine ("HOLD /stall/big.bin"));

    // The handler goes first, as with a closing editor; the sync's end is posted later.
    handler.reset();
    processor.reset();
    EXPECT_TRUE (runPostedSteps());
    EXPECT_TRUE (eventsOf ("Web::syncPackEnd").empty());
}
