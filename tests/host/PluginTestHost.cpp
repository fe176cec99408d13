/*
 * Runs one plug-in module through JUCE's hosting classes and edits the state blobs such a host
 * saves. Loading scans the module, creates an instance from the first description found, attaches
 * the play head and prepares it; blocks, re-preparation and state calls then work on that
 * instance, so a successful load must come first. The play head is shared with the plug-in, which
 * reads it while a block runs. The state helpers need no instance: they unwrap the container,
 * exchange the value tree at the front of the plug-in's bytes and wrap the result again.
 */
#include "tests/host/PluginTestHost.h"

#include <cmath>
#include <cstring>

namespace
{
// A host's VST2 bank of the chunk kind ("CcnK" ... "FBCh"): seven 32-bit fields,
// 128 reserved bytes, the big-endian chunk size, then the plug-in's chunk.
constexpr size_t fxbChunkSizeOffset = 7 * 4 + 128;
// The size field starts at 28 + 128 = 156 and takes four bytes, so the chunk itself starts at byte
// 160.
constexpr size_t fxbChunkOffset = fxbChunkSizeOffset + 4;

// The element of JUCE's VST3 host blob that carries the component's own state.
constexpr const char* vst3ComponentElement = "IComponent";

// The length is tested first, so the comparison never reads past the end of a short block.
bool hasMagic (const juce::MemoryBlock& block, size_t offset, const char* magic)
{
    return block.getSize() >= offset + 4 && std::memcmp (block.begin() + offset, magic, 4) == 0;
}

// Gives an empty block when the container cannot be read, the same result as for a container with
// an empty chunk.
juce::MemoryBlock readPluginBytes (PluginTestHost::Format format, const juce::MemoryBlock& hostBlob)
{
    if (format == PluginTestHost::Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        juce::MemoryBlock bytes;

        if (auto* component = xml != nullptr ? xml->getChildByName (vst3ComponentElement) : nullptr)
            bytes.fromBase64Encoding (component->getAllSubText());

        return bytes;
    }

    if (! hasMagic (hostBlob, 0, "CcnK") || ! hasMagic (hostBlob, 8, "FBCh") || hostBlob.getSize() < fxbChunkOffset)
        return {};

    const auto size = juce::ByteOrder::bigEndianInt (hostBlob.begin() + fxbChunkSizeOffset);

    // The header check above keeps this unsigned subtraction from wrapping. In a 200-byte blob 40
    // bytes remain, so a stored size of 41 is refused, while a smaller one leaves the trailing
    // bytes out.
    if (size > hostBlob.getSize() - fxbChunkOffset)
        return {};

    return { hostBlob.begin() + fxbChunkOffset, size };
}

juce::MemoryBlock writePluginBytes (PluginTestHost::Format format, const juce::MemoryBlock& hostBlob,
                                    const juce::MemoryBlock& bytes)
{
    if (format == PluginTestHost::Format::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        auto* component = xml != nullptr ? xml->getChildByName (vst3ComponentElement) : nullptr;

        if (component == nullptr)
            return {};

        // Adding text appends a node, so the old text must go first or a later read would join
        // both encodings.
        component->deleteAllTextElements();
        component->addTextElement (bytes.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    if (hostBlob.getSize() < fxbChunkOffset)
        return {};

    // Keeps the 160 header bytes, then overwrites the chunk size in place, so the new chunk may be
    // longer or shorter than the old one.
    juce::MemoryBlock result (hostBlob.getData(), fxbChunkOffset);
    const auto bigEndianSize = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) bytes.getSize());
    result.copyFrom (&bigEndianSize, (int) fxbChunkSizeOffset, sizeof (bigEndianSize));
    result.append (bytes.getData(), bytes.getSize());
    return result;
}
} // namespace

//==============================================================================
void PluginTestHost::PlayHead::advance (int numSamples) noexcept
{
    if (playing)
        position += numSamples;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PluginTestHost::PlayHead::getPosition() const
{
    const auto seconds = (double) position / sampleRate;
    const auto quarterNotes = seconds * tempo / 60.0;

    PositionInfo info;
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (position);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (quarterNotes);
    // At 120 BPM and 44.1 kHz, sample 110250 is 2.5 s or 5 quarter notes, so the bar began at 4.
    // Rounding down also holds for positions before zero: -1 gives -4.
    info.setPpqPositionOfLastBarStart (std::floor (quarterNotes / 4.0) * 4.0);
    info.setIsPlaying (playing);
    return info;
}

//==============================================================================
PluginTestHost::PluginTestHost (Format f, juce::File m)
    : format (f),
      module (m == juce::File() ? getPluginFile (f) : m)
{
    if (format == Format::vst3)
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
    else
        pluginFormat = std::make_unique<juce::VSTPluginFormat>();
}

PluginTestHost::~PluginTestHost()
{
    if (plugin != nullptr)
        plugin->releaseResources();

    // Members are destroyed in reverse order, which would end the play head before the instance
    // that points to it; the instance therefore goes here.
    plugin.reset();
}

juce::String PluginTestHost::getName (Format f)
{
    return f == Format::vst3 ? "VST3" : "VST2";
}

juce::File PluginTestHost::getPluginFile (Format f)
{
    return juce::File (f == Format::vst3 ? VORN_VST3_PATH : VORN_VST2_PATH);
}

juce::OwnedArray<juce::PluginDescription> PluginTestHost::scan()
{
    juce::OwnedArray<juce::PluginDescription> types;
    pluginFormat->findAllTypesForFile (types, module.getFullPathName());
    return types;
}

juce::Result PluginTestHost::load (double sampleRate, int blockSize)
{
    if (plugin != nullptr)
        plugin->releaseResources();

    // The old instance goes before the scan, so a failed load leaves none behind.
    plugin.reset();
    const auto types = scan();

    if (types.isEmpty())
        return juce::Result::fail ("no plug-in found in " + module.getFullPathName());

    juce::String error;
    plugin = pluginFormat->createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);

    if (plugin == nullptr)
        return juce::Result::fail (error);

    // The buses are enabled before preparing, so the plug-in prepares for the layout it will run
    // with.
    plugin->enableAllBuses();
    plugin->setPlayHead (&playHead);
    prepare (sampleRate, blockSize);
    return juce::Result::ok();
}

juce::AudioPluginInstance& PluginTestHost::getPlugin()
{
    jassert (plugin != nullptr);
    return *plugin;
}

void PluginTestHost::prepare (double sampleRate, int blockSize)
{
    // As hosts do for a new rate or block size: release, then prepare. (Setting the
    // instance's rate and size first would make JUCE's VST3 side take the new set-up for
    // the one already active and skip the plug-in's preparation.)
    playHead.setSampleRate (sampleRate);
    plugin->releaseResources();
    plugin->prepareToPlay (sampleRate, blockSize);
}

void PluginTestHost::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    plugin->processBlock (buffer, midi);
    // Advancing after the call lets the plug-in see the position of the block's first sample: with
    // blocks of 512 it reads 0, then 512.
    playHead.advance (buffer.getNumSamples());
}

juce::MemoryBlock PluginTestHost::saveState()
{
    juce::MemoryBlock blob;
    plugin->getStateInformation (blob);
    return blob;
}

void PluginTestHost::restoreState (const juce::MemoryBlock& hostBlob)
{
    plugin->setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());
}

//==============================================================================
juce::ValueTree PluginTestHost::readProcessorTree (Format f, const juce::MemoryBlock& hostBlob)
{
    const auto bytes = readPluginBytes (f, hostBlob);
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

juce::MemoryBlock PluginTestHost::withProcessorTree (Format f, const juce::MemoryBlock& hostBlob,
                                                     const juce::ValueTree& tree)
{
    const auto oldBytes = readPluginBytes (f, hostBlob);
    juce::MemoryInputStream oldStream (oldBytes, false);
    // The tree read here is dropped; the call only moves the stream to the first byte after it.
    juce::ValueTree::readFromStream (oldStream);

    juce::MemoryOutputStream newBytes;
    tree.writeToStream (newBytes);
    // If the old bytes number 500 and the tree ends at 460, the last 40 are carried over behind
    // the new tree, whatever its length.
    newBytes.write (oldBytes.begin() + oldStream.getPosition(), oldBytes.getSize() - (size_t) oldStream.getPosition());

    return writePluginBytes (f, hostBlob, newBytes.getMemoryBlock());
}
