// Zip archives through the extractor, as a pack sync unpacks a downloaded one. An input
// is either an archive's raw bytes or, to reach entry names and sizes that a mutated
// archive rarely keeps consistent, a list of entries built into an archive (see
// buildArchive). Besides crashes and undefined behaviour, the run stops when anything
// but a WAV file appears in the folder or anything appears outside it, when a folder
// or a temporary file is left behind, when the outcome's counts disagree with the
// folder, or when the archive is removed after a failure.
#include "downloads/ZipExtractor.h"
#include "tests/fuzz/FuzzProcess.h"
#include "tests/support/ZipFixture.h"

using fuzzing::expect;

namespace
{
/** Reads the input as entries, each: a flags byte (bit 0 deflate, bit 1 symbolic link,
    bit 2 a declared size of its own), a name length byte and the name, when bit 2 the
    declared size (two bytes, little-endian), a data length byte and the data. */
juce::MemoryBlock buildArchive (const std::uint8_t* data, std::size_t size)
{
    std::vector<ZipFixture::Entry> entries;
    std::size_t at = 0;

    const auto take = [&] (std::size_t n) -> const std::uint8_t*
    {
        if (size - at < n)
            return nullptr;

        at += n;
        return data + at - n;
    };

    while (entries.size() < 64)
    {
        const auto* flags = take (1);
        const auto* nameLength = take (1);

        if (flags == nullptr || nameLength == nullptr)
            break;

        const auto* name = take (*nameLength);
        const auto* declared = (*flags & 4) != 0 ? take (2) : data;
        const auto* dataLength = take (1);

        if (name == nullptr || declared == nullptr || dataLength == nullptr)
            break;

        const auto* bytes = take (*dataLength);

        if (bytes == nullptr)
            break;

        ZipFixture::Entry entry;
        entry.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (name), *nameLength);
        entry.data = juce::MemoryBlock (bytes, *dataLength);
        entry.deflate = (*flags & 1) != 0;
        entry.symbolicLink = (*flags & 2) != 0;

        if ((*flags & 4) != 0)
            entry.declaredSize = declared[0] | (declared[1] << 8);

        entries.push_back (std::move (entry));
    }

    return ZipFixture::build (entries);
}

void checkFolder (const juce::File& work, const juce::File& out, const ZipExtractor::Outcome& outcome)
{
    int wavFiles = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (out, false, "*", juce::File::findFilesAndDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        expect (! file.isSymbolicLink(), "a symbolic link was unpacked");
        expect (file.existsAsFile(), "a folder or other non-file was left in the folder");
        expect (file.getFileName().endsWithIgnoreCase (".wav"), "a file other than a WAV was unpacked or left behind");
        ++wavFiles;
    }

    expect (wavFiles == outcome.written, "the outcome's count differs from the files in the folder");

    for (const auto& entry : juce::RangedDirectoryIterator (work, false, "*", juce::File::findFilesAndDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto name = entry.getFile().getFileName();
        expect (name == "out" || name == "archive.zip", "something was written beside the folder");
    }

    const auto archiveLeft = work.getChildFile ("archive.zip").existsAsFile();
    expect (archiveLeft != outcome.archiveRemoved, "the outcome misreports the archive's removal");
    expect (! outcome.archiveRemoved || outcome.failed == 0, "the archive was removed after a failed entry");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 256 * 1024)
        return -1;

    static const auto work = fuzzing::scratchHome().getChildFile ("zip");

    work.deleteRecursively();
    const auto out = work.getChildFile ("out");
    expect (out.createDirectory().wasOk(), "the folder cannot be made");
    const auto archive = work.getChildFile ("archive.zip");

    const auto built = (data[0] & 1) != 0;
    const auto bytes = built ? buildArchive (data + 1, size - 1) : juce::MemoryBlock (data + 1, size - 1);
    fuzzing::writeFile (archive, bytes.getData(), bytes.getSize());

    const auto outcome = ZipExtractor::extractZip (archive, out);
    expect (! outcome.cancelled, "a run without a cancel was cancelled");
    checkFolder (work, out, outcome);
    return 0;
}
