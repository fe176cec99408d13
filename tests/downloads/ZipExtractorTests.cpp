#include "downloads/ZipExtractor.h"
#include "tests/support/FolderListing.h"
#include "tests/support/TestFolder.h"
#include "tests/support/ZipFixture.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
struct ZipExtractorTest : public ::testing::Test
{
    void SetUp() override
    {
        root = clearedFolderForThisTest ("zip");
        folder = root.getChildFile ("Vorn").getChildFile ("Samples");
        ASSERT_TRUE (folder.createDirectory());
        archive = folder.getChildFile ("pack.zip");
    }

    bool holds (const juce::String& name, const ZipFixture::Entry& entry) const
    {
        juce::MemoryBlock data;
        return folder.getChildFile (name).loadFileAsData (data) && data == entry.data;
    }

    juce::File root, folder, archive;
};
} // namespace

TEST_F (ZipExtractorTest, WavEntriesAreFlattenedAndRenamedOnClashesIgnoringCase)
{
    const auto drums = ZipFixture::file ("Pack/Drums/Kick.wav", 3000, 1, true);
    const auto bass = ZipFixture::file ("Pack/Bass/Kick.WAV", 2000, 2);
    const auto keys = ZipFixture::file ("Pack\\Keys\\C# Keys.wav", 1500, 3, true);

    ASSERT_TRUE (ZipFixture::write (archive, {
        drums, bass, keys,
        ZipFixture::file ("__MACOSX/Pack/._Kick.wav", 10),
        ZipFixture::file ("Pack/", 0),
        ZipFixture::file ("Pack/readme.txt"), ZipFixture::file ("Pack/cover.jpg"),
        ZipFixture::file ("Pack/.DS_Store"), ZipFixture::file ("Pack/desktop.ini.wav"),
        ZipFixture::file ("Thumbs.db"),
    }));

    const auto outcome = ZipExtractor::extractZip (archive, folder);

    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "C# Keys.wav", "Kick.wav", "Kick_1.wav" }));
    EXPECT_TRUE (holds ("Kick.wav", drums));
    EXPECT_TRUE (holds ("Kick_1.wav", bass));
    EXPECT_TRUE (holds ("C# Keys.wav", keys));
    EXPECT_EQ (outcome.written, 3);
    EXPECT_TRUE (outcome.archiveRemoved);

    // Names already in the folder, in any case, are never overwritten.
    ASSERT_TRUE (ZipFixture::write (archive, { ZipFixture::file ("kick.wav", 100, 9) }));
    ZipExtractor::extractZip (archive, folder);
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "C# Keys.wav", "Kick.wav", "Kick_1.wav", "kick_1_2.wav" }));
    EXPECT_TRUE (holds ("Kick.wav", drums));
}

TEST_F (ZipExtractorTest, NamesThatClimbOutAndSymbolicLinksStayInTheFolder)
{
    auto link = ZipFixture::file ("link.wav");
    link.data.replaceAll ("/etc/passwd", 11);
    link.symbolicLink = true;

    ASSERT_TRUE (ZipFixture::write (archive, {
        ZipFixture::file ("../../evil.wav"), ZipFixture::file ("..\\..\\evil2.wav"),
        ZipFixture::file ("/tmp/evil3.wav"), ZipFixture::file ("C:\\Windows\\evil4.wav"),
        ZipFixture::file ("Pack/../../../evil5.wav"), ZipFixture::file ("a/../..wav"),
        link,
    }));

    const auto outcome = ZipExtractor::extractZip (archive, folder);

    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "..wav", "evil.wav", "evil2.wav", "evil3.wav", "evil4.wav", "evil5.wav" }));
    EXPECT_EQ (namesIn (root), juce::StringArray ("Vorn"));
    EXPECT_EQ (namesIn (root.getChildFile ("Vorn")), juce::StringArray ("Samples"));
    EXPECT_FALSE (folder.getChildFile ("link.wav").isSymbolicLink());
    EXPECT_TRUE (outcome.archiveRemoved); // a skipped link is no failure
}

TEST_F (ZipExtractorTest, AnythingNotWrittenWholeKeepsTheArchive)
{
    const auto whole = ZipFixture::file ("whole.wav", 5000, 4);
    auto overstated = ZipFixture::file ("overstated.wav", 5000, 5);
    overstated.declaredSize = 6000;
    auto understated = ZipFixture::file ("understated.wav", 5000, 6, true);
    understated.declaredSize = 4000;
    auto huge = ZipFixture::file ("huge.wav", 100, 7);
    huge.declaredSize = 0xFFFFFFF0;

    struct Case
    {
        const char* what;
        std::vector<ZipFixture::Entry> entries;
        juce::int64 keepBytes;
        juce::StringArray written;
    };

    const Case cases[] = {
        { "sizes that do not match the data", { whole, overstated, understated }, -1, { "whole.wav" } },
        { "an entry over the size limit", { whole, huge }, -1, { "whole.wav" } },
        { "cut before its directory", { whole, ZipFixture::file ("b.wav") }, 3000, {} },
        { "cut inside an entry's data", { ZipFixture::file ("b.wav", 4000) }, 2000, {} },
        { "declaring more in all than the limit", { whole, huge, huge, huge }, -1, {} },
    };

    for (const auto& c : cases)
    {
        folder.deleteRecursively();
        folder.createDirectory();
        ASSERT_TRUE (ZipFixture::write (archive, c.entries, c.keepBytes)) << c.what;

        const auto outcome = ZipExtractor::extractZip (archive, folder);

        auto expected = c.written;
        expected.add ("pack.zip");
        expected.sort (false);
        EXPECT_EQ (namesIn (folder), expected) << c.what;
        EXPECT_FALSE (outcome.archiveRemoved) << c.what;
        EXPECT_GT (outcome.failed, 0) << c.what;
    }
}

TEST_F (ZipExtractorTest, CancelKeepsTheArchiveAndEmptyArchivesAreRemoved)
{
    ASSERT_TRUE (ZipFixture::write (archive, { ZipFixture::file ("a.wav"), ZipFixture::file ("b.wav") }));

    const auto first = folder.getChildFile ("a.wav");
    const auto outcome = ZipExtractor::extractZip (archive, folder, [first] { return first.existsAsFile(); });

    EXPECT_TRUE (outcome.cancelled);
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "a.wav", "pack.zip" }));

    for (const auto& entries : { std::vector<ZipFixture::Entry> {}, std::vector<ZipFixture::Entry> { ZipFixture::file ("notes.txt") } })
    {
        folder.deleteRecursively();
        folder.createDirectory();
        ASSERT_TRUE (ZipFixture::write (archive, entries));
        EXPECT_TRUE (ZipExtractor::extractZip (archive, folder).archiveRemoved);
        EXPECT_TRUE (namesIn (folder).isEmpty());
    }
}
