// A host's state blob: first the blob reader alone, then the whole restore of a
// processor. Besides crashes and undefined behaviour, the run stops when the reader's
// two answers disagree, when a tree it accepted does not survive being written and
// read again (written again, its bytes must not change), when a restore leaves a host parameter out of range, when a refused
// blob changes the state, or when the state saved after a restore is not restored to
// the same state.
#include "tests/fuzz/FuzzProcess.h"

using fuzzing::expect;

namespace
{
void checkBlobReader (const std::uint8_t* data, std::size_t size)
{
    const auto tree = pluvex::ValueTreeBlob::read (data, size);
    expect (tree.isValid() == pluvex::ValueTreeBlob::isWellFormed (data, size), "read and isWellFormed disagree");

    if (! tree.isValid())
        return;

    // Compared as bytes, not as trees: a NaN value is never equal to itself.
    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    const auto again = pluvex::ValueTreeBlob::read (written.getData(), written.getDataSize());
    expect (again.isValid(), "an accepted tree, written again, is refused");

    juce::MemoryOutputStream rewritten;
    again.writeToStream (rewritten);
    expect (rewritten.getMemoryBlock() == written.getMemoryBlock(), "an accepted tree changes when written and read again");
}

void checkRestore (const std::uint8_t* data, std::size_t size)
{
    auto& processor = fuzzing::processor();
    auto& parameters = processor.getParameterManager();
    const auto before = fuzzing::expectRestorableState (processor);

    const auto applied = parameters.setStateFromBinary (data, (int) size);
    fuzzing::dispatchPendingMessages();
    fuzzing::expectHostValuesInRange (processor);
    const auto after = fuzzing::expectRestorableState (processor);

    if (! applied)
    {
        expect (after == before, "a refused state changed the processor's state");
        return;
    }

    expect (parameters.setStateFromBinary (after.getData(), (int) after.getSize()), "a saved state is refused");
    fuzzing::dispatchPendingMessages();
    expect (fuzzing::expectRestorableState (processor) == after, "a saved state restores to another state");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Far above any real state (a few kilobytes), far below the reader's own bound.
    if (size > 64 * 1024)
        return -1;

    checkBlobReader (data, size);
    checkRestore (data, size);
    return 0;
}
