#include "framework/ValueTreeBlob.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

using pluvex::ValueTreeBlob;

namespace
{
juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** Arrays nested depth deep around one int. As a property of the root, the int sits
    at depth + 2 (the root is at depth 1). */
juce::var nestedArray (int depth)
{
    juce::var inner = juce::Array<juce::var> { 1 };

    for (int level = 1; level < depth; ++level)
        inner = juce::Array<juce::var> { inner };

    return inner;
}
} // namespace

//==============================================================================
TEST (ValueTreeBlobTest, EveryKindOfValueJuceWritesIsReadBackAndNoShorterPrefixIs)
{
    juce::MemoryBlock binary;
    binary.append ("\0\x01\xff", 3);

    juce::ValueTree tree (juce::String::fromUTF8 ("R\xc3\xb6\xc3\xb6t"));
    tree.setProperty ("int", 7, nullptr)
        .setProperty ("negative", -123456789, nullptr)
        .setProperty ("int64", (juce::int64) 1 << 40, nullptr)
        .setProperty ("double", 0.25, nullptr)
        .setProperty ("true", true, nullptr)
        .setProperty ("false", false, nullptr)
        .setProperty ("text", juce::String::fromUTF8 ("\xe2\x82\xac and \xf0\x9f\x8e\xb5"), nullptr)
        .setProperty ("empty", "", nullptr)
        .setProperty ("binary", binary, nullptr)
        .setProperty ("no binary", juce::MemoryBlock(), nullptr)
        .setProperty ("void", juce::var(), nullptr)
        .setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0, juce::var() }, juce::Array<juce::var>() }, nullptr)
        .setProperty ("nested at the limit", nestedArray (ValueTreeBlob::maxDepth - 2), nullptr);

    juce::ValueTree child ("child");
    child.setProperty (juce::String::fromUTF8 ("gr\xc3\xb6\xc3\x9f" "e"), 1.5, nullptr);
    child.appendChild (juce::ValueTree ("grandchild"), nullptr);
    tree.appendChild (child, nullptr);
    tree.appendChild (juce::ValueTree ("second"), nullptr);

    const auto block = blockOf (tree);
    const auto read = ValueTreeBlob::read (block.getData(), block.getSize());
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (tree));

    for (size_t size = 0; size < block.getSize(); ++size)
        EXPECT_FALSE (ValueTreeBlob::isWellFormed (block.getData(), size)) << "prefix of " << size << " bytes";

    EXPECT_FALSE (ValueTreeBlob::read (nullptr, 10).isValid());
}

TEST (ValueTreeBlobTest, LoadFileReadsWholeFilesUpToTheLimit)
{
    const auto folder = TestEnvironment::home().getChildFile ("blob-files");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto size : { (size_t) 0, (size_t) 70000, ValueTreeBlob::maxBytes, ValueTreeBlob::maxBytes + 1 })
    {
        juce::MemoryBlock content (size);

        for (size_t i = 0; i < size; i += 4099)
            content[i] = (char) (i % 251);

        // Written by a stream: replaceWithData deletes the file for empty content.
        const auto file = folder.getChildFile (juce::String ((juce::int64) size));
        ASSERT_TRUE (juce::FileOutputStream (file).write (content.getData(), content.getSize()) || size == 0);

        juce::MemoryBlock loaded ("untouched", 9);
        const auto fits = size <= ValueTreeBlob::maxBytes;
        EXPECT_EQ (ValueTreeBlob::loadFile (file, loaded), fits) << size;
        EXPECT_EQ (loaded, fits ? content : juce::MemoryBlock ("untouched", 9)) << size;
    }

    juce::MemoryBlock none;
    EXPECT_FALSE (ValueTreeBlob::loadFile (folder.getChildFile ("missing"), none));
}
