#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace pluvex
{
/** Writes a file through a temporary file beside it, so the file is replaced only
    by a whole new one.

    The bytes go to the temporary file (in the target's folder, so the final rename
    never crosses file systems); commit() writes out what is buffered, checks that no
    write failed and that the file on disk holds exactly the bytes written (and, when
    the caller knows it, the number expected), and only then renames it onto the
    target. Any failure, a discard() and the destructor of an uncommitted writer
    delete the temporary file: the target is either the old file or the whole new
    one, never a half-written one, and nothing is left beside it.

    Sync::toDisk also waits until the bytes are on the disk before the rename: for a
    file whose loss a crash must not cause (settings, presets) or whose original goes
    once it is written (a copied library, an unpacked archive). Downloads that the
    next sync can fetch again leave that to the system, which is many times faster.

    A temporary file of the caller's choosing that already exists, say left behind by
    an interrupted run, is replaced when the writer opens it: old bytes never end up
    in front of the new ones.

    Threading: one writer is used by one thread at a time.
*/
class TemporaryFileWriter
{
public:
    enum class Sync
    {
        toDisk,
        bySystem
    };

    /** Writes beside target under a fresh temporary name. */
    TemporaryFileWriter (const juce::File& target, Sync sync, size_t bufferSize = 32768);

    /** Writes through the given temporary file (same folder as the target). */
    TemporaryFileWriter (const juce::File& target, const juce::File& temporary, Sync sync, size_t bufferSize = 32768);

    /** Deletes the temporary file unless it was committed. */
    ~TemporaryFileWriter();

    /** False when the temporary file could not be created or opened; every later
        write and the commit then fail. */
    bool openedOk() const noexcept { return file != nullptr; }

    /** Appends bytes; false on failure (and every later commit fails). */
    bool write (const void* data, size_t numBytes);

    /** A stream over write(), for writers that produce their bytes through one (a
        value tree). */
    juce::OutputStream& getStream() noexcept { return stream; }

    /** Bytes written so far. */
    juce::int64 getBytesWritten() const noexcept { return written; }

    /** Writes out and closes the temporary file and checks it: no failed write, the
        file holds every byte written and, when expectedBytes is not negative, exactly
        that many. False (and the temporary file deleted) otherwise. commit() does this
        first; call it alone to look at the finished temporary file before the rename. */
    bool finish (juce::int64 expectedBytes = -1);

    /** finish(), then renames the temporary file onto the target, replacing it. */
    bool commit (juce::int64 expectedBytes = -1);

    /** Closes and deletes the temporary file; the target stays as it was. */
    void discard();

    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** The whole of content written to target this way. */
    static bool writeFile (const juce::File& target, const void* data, size_t numBytes, Sync sync,
                           size_t bufferSize = 32768);

private:
    /** getStream(): every write goes through the writer's own. */
    class Stream : public juce::OutputStream
    {
    public:
        explicit Stream (TemporaryFileWriter& w) : writer (w) {}
        bool write (const void* data, size_t numBytes) override { return writer.write (data, numBytes); }
        juce::int64 getPosition() override { return writer.written; }
        bool setPosition (juce::int64) override { return false; }
        void flush() override {}

    private:
        TemporaryFileWriter& writer;
    };

    void open();
    bool writeBuffered();

    const juce::File target;
    const juce::File temporary;
    const Sync sync;
    juce::HeapBlock<char> buffer;
    const size_t bufferSize;
    size_t buffered = 0;
    std::unique_ptr<juce::FileOutputStream> file;
    Stream stream { *this };
    juce::int64 written = 0;
    bool failed = false, finished = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemporaryFileWriter)
};

} // namespace pluvex
