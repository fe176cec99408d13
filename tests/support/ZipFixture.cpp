#include "tests/support/ZipFixture.h"

namespace
{
juce::uint32 crc32 (const juce::MemoryBlock& data)
{
    juce::uint32 crc = 0xFFFFFFFFu;

    for (size_t i = 0; i < data.getSize(); ++i)
    {
        crc ^= (juce::uint8) data[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }

    return ~crc;
}

juce::MemoryBlock deflated (const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream compressor (out, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
        compressor.write (data.getData(), data.getSize());
    }
    return out.getMemoryBlock();
}

void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }
void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
} // namespace

ZipFixture::Entry ZipFixture::file (const juce::String& name, int bytes, int seed, bool deflate)
{
    Entry entry;
    entry.name = name;
    entry.deflate = deflate;
    entry.data.setSize ((size_t) bytes);

    for (int i = 0; i < bytes; ++i)
        entry.data[(size_t) i] = (char) ((i * 7 + seed * 13) % 251);

    return entry;
}

juce::MemoryBlock ZipFixture::build (const std::vector<Entry>& entries)
{
    juce::MemoryOutputStream out, central;

    for (const auto& entry : entries)
    {
        const auto stored = entry.deflate ? deflated (entry.data) : entry.data;
        const auto crc = crc32 (entry.data);
        const auto size = (juce::uint32) (entry.declaredSize >= 0 ? entry.declaredSize : (juce::int64) entry.data.getSize());
        const auto method = entry.deflate ? 8 : 0;
        const auto name = entry.name.toStdString();
        const auto offset = (juce::uint32) out.getPosition();
        const juce::uint32 mode = entry.symbolicLink ? 0120777u : 0100644u;

        put32 (out, 0x04034b50); put16 (out, 20); put16 (out, 0); put16 (out, method);
        put16 (out, 0); put16 (out, 0x5821); put32 (out, crc);
        put32 (out, (juce::uint32) stored.getSize()); put32 (out, size);
        put16 (out, (int) name.size()); put16 (out, 0);
        out.write (name.data(), name.size());
        out.write (stored.getData(), stored.getSize());

        put32 (central, 0x02014b50); put16 (central, (3 << 8) | 20); put16 (central, 20); put16 (central, 0);
        put16 (central, method); put16 (central, 0); put16 (central, 0x5821); put32 (central, crc);
        put32 (central, (juce::uint32) stored.getSize()); put32 (central, size);
        put16 (central, (int) name.size()); put16 (central, 0); put16 (central, 0); put16 (central, 0);
        put16 (central, 0); put32 (central, mode << 16); put32 (central, offset);
        central.write (name.data(), name.size());
    }

    const auto centralOffset = (juce::uint32) out.getPosition();
    out.write (central.getData(), central.getDataSize());

    put32 (out, 0x06054b50); put16 (out, 0); put16 (out, 0);
    put16 (out, (int) entries.size()); put16 (out, (int) entries.size());
    put32 (out, (juce::uint32) central.getDataSize()); put32 (out, centralOffset); put16 (out, 0);

    return out.getMemoryBlock();
}

bool ZipFixture::write (const juce::File& file, const std::vector<Entry>& entries, juce::int64 keepBytes)
{
    auto bytes = build (entries);

    if (keepBytes >= 0 && (size_t) keepBytes < bytes.getSize())
        bytes.setSize ((size_t) keepBytes);

    return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes.getData(), bytes.getSize());
}
