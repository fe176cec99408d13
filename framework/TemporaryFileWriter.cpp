#include "framework/TemporaryFileWriter.h"

namespace pluvex
{
namespace
{
/** A name no file has yet, hidden and with an extension of its own, so that a file
    left by a crash is never taken for a finished one of the target's kind. */
juce::File freshTemporaryBeside (const juce::File& target)
{
    auto& random = juce::Random::getSystemRandom();

    // Shortened, so the name stays within the file system's 255 bytes for any target.
    const auto stem = target.getFileName().substring (0, 40);
    auto candidate = juce::File();

    // A random 64-bit name is taken by another file practically never; the few tries
    // only keep the loop bounded.
    for (int i = 0; i < 8 && (candidate == juce::File() || candidate.exists()); ++i)
        candidate = target.getSiblingFile ("." + stem + "." + juce::String::toHexString (random.nextInt64()) + ".part");

    return candidate;
}
} // namespace

TemporaryFileWriter::TemporaryFileWriter (const juce::File& targetFile, size_t bufferSize)
    : TemporaryFileWriter (targetFile, freshTemporaryBeside (targetFile), bufferSize)
{
}

TemporaryFileWriter::TemporaryFileWriter (const juce::File& targetFile, const juce::File& temporaryFile, size_t bufferSize)
    : target (targetFile), temporary (temporaryFile)
{
    jassert (temporary != target && temporary.getParentDirectory() == target.getParentDirectory());
    open (bufferSize);
}

TemporaryFileWriter::~TemporaryFileWriter()
{
    if (! committed)
        discard();
}

void TemporaryFileWriter::open (size_t bufferSize)
{
    if (target == juce::File() || temporary == juce::File() || temporary == target || temporary.isDirectory())
        return;

    auto out = std::make_unique<juce::FileOutputStream> (temporary, bufferSize);

    // The stream appends to an existing file; what an earlier run left goes first.
    if (! out->openedOk() || ! out->setPosition (0) || out->truncate().failed())
    {
        out.reset();
        temporary.deleteFile();
        return;
    }

    stream = std::move (out);
}

bool TemporaryFileWriter::write (const void* data, size_t numBytes)
{
    if (stream == nullptr || failed || finished)
        return false;

    if (numBytes == 0)
        return true;

    if (! stream->write (data, numBytes))
    {
        failed = true;
        return false;
    }

    written += (juce::int64) numBytes;
    return true;
}

juce::OutputStream& TemporaryFileWriter::getStream()
{
    jassert (stream != nullptr);
    return *stream;
}

juce::int64 TemporaryFileWriter::getBytesWritten() const
{
    // Writers through getStream() bypass write(), so the stream's position counts.
    return stream != nullptr ? stream->getPosition() : written;
}

bool TemporaryFileWriter::finish (juce::int64 expectedBytes)
{
    if (finished)
        return ! failed && (expectedBytes < 0 || expectedBytes == written);

    if (stream == nullptr || failed)
    {
        discard();
        return false;
    }

    written = stream->getPosition();
    stream->flush();
    const auto streamOk = stream->getStatus().wasOk();
    stream.reset(); // closes the file, so its size on disk is final
    finished = true;

    // A full disk can let the buffered bytes go without an error from the stream;
    // the size on disk tells.
    if (! streamOk || temporary.getSize() != written || (expectedBytes >= 0 && expectedBytes != written))
    {
        discard();
        return false;
    }

    return true;
}

bool TemporaryFileWriter::commit (juce::int64 expectedBytes)
{
    if (committed)
        return true;

    if (! finish (expectedBytes))
        return false;

    // A rename within one folder replaces the target in one step.
    if (! temporary.replaceFileIn (target))
    {
        discard();
        return false;
    }

    committed = true;
    return true;
}

void TemporaryFileWriter::discard()
{
    stream.reset();
    failed = true;
    finished = true;
    temporary.deleteFile();
}

bool TemporaryFileWriter::writeFile (const juce::File& target, const void* data, size_t numBytes, size_t bufferSize)
{
    TemporaryFileWriter writer (target, bufferSize);
    return writer.write (data, numBytes) && writer.commit ((juce::int64) numBytes);
}

} // namespace pluvex
