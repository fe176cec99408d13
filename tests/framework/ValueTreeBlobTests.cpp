#include "framework/ParameterManager.h"
#include "framework/Preferences.h"
#include "framework/PresetManager.h"
#include "framework/ValueTreeBlob.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using pluvex::ParameterManager;
using pluvex::PresetManager;
using pluvex::ValueTreeBlob;
using ParamData = ParameterManager::ParamData;

namespace
{
/** Writes the value-tree stream format field by field, so a test can say exactly what
    a hostile blob claims. */
struct Bytes
{
    Bytes& name (const char* text)
    {
        out.write (text, std::strlen (text) + 1);
        return *this;
    }

    Bytes& count (int n)
    {
        out.writeCompressedInt (n);
        return *this;
    }

    Bytes& value (const juce::var& v)
    {
        v.writeToStream (out);
        return *this;
    }

    Bytes& raw (std::initializer_list<int> bytes)
    {
        for (auto b : bytes)
            out.writeByte ((char) b);

        return *this;
    }

    /** A leaf child: the type, no properties, no children. */
    Bytes& leaf (const char* type) { return name (type).count (0).count (0); }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }

    juce::MemoryOutputStream out;
};

juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

juce::ValueTree param (const char* id, const juce::var& value)
{
    return juce::ValueTree ("PARAM").setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
}

juce::ValueTree hiddenParam (const char* id, const juce::var& value)
{
    return juce::ValueTree ("hidden_param").setProperty ("param_name", id, nullptr).setProperty ("param_val", value, nullptr);
}

/** What a good blob restores: bypass off, amount 5, the root marker "restored". */
juce::ValueTree wholeState (const juce::String& rootType)
{
    juce::ValueTree tree (rootType);
    tree.setProperty ("marker", "restored", nullptr);
    tree.appendChild (param ("host_bypass", 0.0), nullptr);
    tree.appendChild (param ("gain", 2.0), nullptr);
    tree.appendChild (hiddenParam ("amount", 5.0), nullptr);
    return tree;
}

juce::MemoryBlock truncated (const juce::MemoryBlock& block, size_t size)
{
    return { block.getData(), size };
}

/** A chain of single children, depth trees in all; the root holds the marker. */
juce::MemoryBlock chain (const juce::String& rootType, int depth)
{
    Bytes b;
    b.name (rootType.toRawUTF8()).count (1).name ("marker").value ("restored").count (depth > 1 ? 1 : 0);

    for (int level = 2; level <= depth; ++level)
        b.name ("x").count (0).count (level < depth ? 1 : 0);

    return b.block();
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

enum class Outcome
{
    refused,
    loaded,
    valuesIgnored // loaded, but the non-finite parameter values are not taken
};

struct HostileCase
{
    const char* what;
    std::function<juce::MemoryBlock (const juce::String& rootType)> bytes;
    Outcome outcome;
};

std::vector<HostileCase> hostileCases()
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    return {
        { "a whole state", [] (auto type) { return blockOf (wholeState (type)); }, Outcome::loaded },
        { "trailing bytes after the tree", [] (auto type)
          {
              auto block = blockOf (wholeState (type));
              block.append ("\xff\xff", 2);
              return block;
          }, Outcome::loaded },
        { "non-finite parameter values", [=] (auto type)
          {
              auto tree = wholeState (type);
              tree.getChildWithProperty ("id", "host_bypass").setProperty ("value", nan, nullptr);
              tree.getChildWithProperty ("id", "gain").setProperty ("value", 1.0e300, nullptr);
              tree.getChildWithProperty ("param_name", "amount").setProperty ("param_val", inf, nullptr);
              return blockOf (tree);
          }, Outcome::valuesIgnored },

        // 23 bytes: one property whose array claims 2^31-1 elements.
        { "array of 2^31-1 elements", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (1).name ("a").count (1).raw ({ 7 }).count (0x7fffffff).block(); },
          Outcome::refused },
        // 21 bytes: a billion children, one of them there.
        { "a billion children", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (0).count (1000000000).leaf ("x").block(); }, Outcome::refused },
        // 16 bytes: 2^31-1 properties, none of them there.
        { "2^31-1 properties", [] (auto type) { return Bytes().name (type.toRawUTF8()).count (0x7fffffff).block(); },
          Outcome::refused },
        { "binary value claiming 2 GB", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (1).name ("a").count (0x7fffffff).raw ({ 8, 1, 2 }).count (0).block(); },
          Outcome::refused },
        { "string value longer than the bytes left", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (1).name ("a").count (40).raw ({ 5, 'h', 'i', 0 }).count (0).block(); },
          Outcome::refused },
        { "negative child count", [] (auto type) { return Bytes().name (type.toRawUTF8()).count (0).count (-1).block(); },
          Outcome::refused },
        { "compressed int of five bytes", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).raw ({ 5, 1, 0, 0, 0, 0 }).count (0).block(); }, Outcome::refused },
        { "more elements than the limit", [] (auto type)
          {
              Bytes b;
              b.name (type.toRawUTF8()).count (ValueTreeBlob::maxElements);

              for (int i = 0; i < ValueTreeBlob::maxElements; ++i)
                  b.name ("a").count (0);

              return b.count (0).block();
          }, Outcome::refused },
        { "larger than the size limit", [] (auto type)
          {
              juce::ValueTree tree (type);
              tree.setProperty ("marker", "restored", nullptr);
              tree.setProperty ("padding", juce::MemoryBlock (ValueTreeBlob::maxBytes), nullptr);
              return blockOf (tree);
          }, Outcome::refused },

        { "cut inside the root type", [] (auto type) { return truncated (blockOf (wholeState (type)), 3); }, Outcome::refused },
        { "cut in half", [] (auto type)
          {
              const auto block = blockOf (wholeState (type));
              return truncated (block, block.getSize() / 2);
          }, Outcome::refused },
        { "last byte missing", [] (auto type)
          {
              const auto block = blockOf (wholeState (type));
              return truncated (block, block.getSize() - 1);
          }, Outcome::refused },

        { "nesting at the depth limit", [] (auto type) { return chain (type, ValueTreeBlob::maxDepth); }, Outcome::loaded },
        { "nesting one deeper than the limit", [] (auto type) { return chain (type, ValueTreeBlob::maxDepth + 1); },
          Outcome::refused },
        { "200000 nested trees", [] (auto type) { return chain (type, 200000); }, Outcome::refused },
        { "arrays nested deeper than the limit", [] (auto type)
          {
              juce::ValueTree tree (type);
              tree.setProperty ("marker", "restored", nullptr);
              tree.setProperty ("deep", nestedArray (ValueTreeBlob::maxDepth - 1), nullptr);
              return blockOf (tree);
          }, Outcome::refused },

        { "overlong property name", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (1).name ("ab\xc1\x81").value (1).count (0).block(); },
          Outcome::refused },
        { "surrogate in a property name", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (1).name ("\xed\xa0\x80").value (1).count (0).block(); },
          Outcome::refused },
        { "stray continuation byte in a child's type", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (0).count (1).leaf ("x\x80y").block(); }, Outcome::refused },
        { "empty property name", [] (auto type)
          { return Bytes().name (type.toRawUTF8()).count (1).name ("").value (1).count (0).block(); }, Outcome::refused },
    };
}

/** A parameter manager with a host bypass, a host gain and a hidden amount, set away
    from every value a blob restores. */
struct Target
{
    Target()
    {
        ParamData bypass, gain, amount;
        bypass.id = bypass.name = "host_bypass";
        bypass.type = ParamData::Bool;
        gain.id = gain.name = "gain";
        gain.range = { 0.0f, 10.0f };
        amount.id = amount.name = "amount";
        amount.range = { 0.0f, 1000.0f };
        amount.defaultValue = 10.0f;
        amount.isHostParameter = false;
        manager.initialise ({ bypass, gain, amount }, processor, "PARAMETERS");

        manager.setValue ("host_bypass", 1.0f);
        manager.setValue ("gain", 7.0f);
        manager.setValue ("amount", 42.0f);
        manager.getState().setProperty ("marker", "before", nullptr);
    }

    /** The value the host reads from the JUCE parameter, 0..1. */
    float hostBypass() { return manager.getParameter ("host_bypass")->getValue(); }

    void expectUnchanged (const char* what)
    {
        EXPECT_EQ (hostBypass(), 1.0f) << what;
        EXPECT_EQ (manager.getValue ("gain"), 7.0f) << what;
        EXPECT_EQ (manager.getValue ("amount"), 42.0f) << what;
    }

    void expect (Outcome outcome, const char* what)
    {
        switch (outcome)
        {
            case Outcome::refused:
                expectUnchanged (what);
                EXPECT_EQ (manager.getState()["marker"], juce::var ("before")) << what;
                break;

            case Outcome::valuesIgnored:
                expectUnchanged (what);
                EXPECT_EQ (manager.getState()["marker"], juce::var ("restored")) << what;
                break;

            case Outcome::loaded:
                EXPECT_EQ (manager.getState()["marker"], juce::var ("restored")) << what;
                break;
        }

        EXPECT_TRUE (manager.getState().hasType ("PARAMETERS")) << what;
        EXPECT_TRUE (std::isfinite (hostBypass())) << what;
    }

    TestProcessor processor;
    ParameterManager manager;
};

juce::File caseFolder (const char* route, size_t index)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return TestEnvironment::home().getChildFile (test->name()).getChildFile (route).getChildFile (juce::String ((int) index));
}
} // namespace

//==============================================================================
TEST (ValueTreeBlobTest, HostileBlobsAreRefusedByEveryReader)
{
    const auto cases = hostileCases();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto state = c.bytes ("PARAMETERS");
        const auto accepted = c.outcome != Outcome::refused;

        {
            Target target;
            EXPECT_EQ (target.manager.setStateFromBinary (state.getData(), (int) state.getSize()), accepted) << c.what;
            target.expect (c.outcome, c.what);
        }

        {
            Target target;
            EXPECT_EQ (target.manager.loadPresetState (state.getData(), (int) state.getSize()), accepted) << c.what;
            target.expect (c.outcome, c.what);
        }

        {
            Target target;
            const auto folder = caseFolder ("presets", i);
            const auto file = folder.getChildFile ("Bass/Case.plv");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));

            PresetManager presets (target.processor, target.manager, folder, ".plv");
            EXPECT_EQ (presets.loadPreset (PresetManager::Preset (file, "Bass")), accepted) << c.what;
            EXPECT_EQ (presets.getCurrentPreset().file == file, accepted) << c.what;
            target.expect (c.outcome, c.what);
        }

        {
            const auto file = caseFolder ("preferences", i).getChildFile ("settings.pref");
            const auto settings = c.bytes ("preferences");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (settings.getData(), settings.getSize()));

            pluvex::Preferences preferences (file, [] (const juce::String&, const juce::String&) {});
            EXPECT_EQ (preferences.getValue ("marker"), accepted ? juce::var ("restored") : juce::var()) << c.what;
            EXPECT_EQ (preferences.load(), accepted) << c.what;
        }
    }
}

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

        // Written by a stream: replaceWithData deletes the file for empty content, and
        // an empty block has no data to hand a stream.
        const auto file = folder.getChildFile (juce::String ((juce::int64) size));
        ASSERT_TRUE (size == 0 ? file.create().wasOk()
                               : juce::FileOutputStream (file).write (content.getData(), content.getSize()));

        juce::MemoryBlock loaded ("untouched", 9);
        const auto fits = size <= ValueTreeBlob::maxBytes;
        EXPECT_EQ (ValueTreeBlob::loadFile (file, loaded), fits) << size;
        EXPECT_EQ (loaded, fits ? content : juce::MemoryBlock ("untouched", 9)) << size;
    }

    juce::MemoryBlock none;
    EXPECT_FALSE (ValueTreeBlob::loadFile (folder.getChildFile ("missing"), none));
}
