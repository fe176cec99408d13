#include "framework/TemporaryFileWriter.h"

#include <cstring>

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

TemporaryFileWriter::TemporaryFileWriter (const juce::File& targetFile, Sync s, size_t size)
    : TemporaryFileWriter (targetFile, freshTemporaryBeside (targetFile), s, size)
{
}

TemporaryFileWriter::TemporaryFileWriter (const juce::File& targetFile, const juce::File& temporaryFile, Sync s, size_t size)
    : target (targetFile), temporary (temporaryFile), sync (s), buffer (juce::jmax ((size_t) 1, size)),
      bufferSize (juce::jmax ((size_t) 1, size))
{
    jassert (temporary != target && temporary.getParentDirectory() == target.getParentDirectory());
    open();
}

TemporaryFileWriter::~TemporaryFileWriter()
{
    if (! committed)
        discard();
}

void TemporaryFileWriter::open()
{
    if (target == juce::File() || temporary == juce::File() || temporary == target || temporary.isDirectory())
        return;

    // What an earlier run left goes first: JUCE's stream would append to it.
    temporary.deleteFile();

    // Unbuffered: the writer buffers itself, and the stream's own flush would also
    // wait for the disk each time.
    auto out = std::make_unique<juce::FileOutputStream> (temporary, 0);

    if (! out->openedOk() || out->getPosition() != 0)
    {
        out.reset();
        temporary.deleteFile();
        return;
    }

    file = std::move (out);
}

bool TemporaryFileWriter::writeBuffered()
{
    if (buffered == 0)
        return true;

    const auto ok = file->write (buffer.get(), buffered);
    buffered = 0;
    failed = failed || ! ok;
    return ok;
}

bool TemporaryFileWriter::write (const void* data, size_t numBytes)
{
    if (file == nullptr || failed || finished)
        return false;

    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        if (buffered == 0 && numBytes >= bufferSize)
        {
            // Large pieces go straight to the file.
            if (! file->write (bytes, numBytes))
            {
                failed = true;
                return false;
            }

            written += (juce::int64) numBytes;
            return true;
        }

        const auto n = juce::jmin (numBytes, bufferSize - buffered);
        std::memcpy (buffer.get() + buffered, bytes, n);
        buffered += n;
        written += (juce::int64) n;
        bytes += n;
        numBytes -= n;

        if (buffered == bufferSize && ! writeBuffered())
            return false;
    }

    return true;
}

bool TemporaryFileWriter::finish (juce::int64 expectedBytes)
{
    if (finished)
        return ! failed && (expectedBytes < 0 || expectedBytes == written);

    if (file == nullptr || failed || ! writeBuffered())
    {
        discard();
        return false;
    }

    // JUCE's flush waits until the bytes are on the disk; only asked for.
    if (sync == Sync::toDisk)
        file->flush();

    const auto ok = file->getStatus().wasOk();
    file.reset(); // closes the file, so its size on disk is final
    finished = true;

    // A full disk can let bytes go without a failed write; the size on disk tells.
    if (! ok || temporary.getSize() != written || (expectedBytes >= 0 && expectedBytes != written))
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
    file.reset();
    buffered = 0;
    failed = true;
    finished = true;
    temporary.deleteFile();
}

bool TemporaryFileWriter::writeFile (const juce::File& target, const void* data, size_t numBytes, Sync sync,
                                     size_t bufferSize)
{
    TemporaryFileWriter writer (target, sync, bufferSize);
    return writer.write (data, numBytes) && writer.commit ((juce::int64) numBytes);
}

} // namespace pluvex
