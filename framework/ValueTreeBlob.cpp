#include "framework/ValueTreeBlob.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace pluvex
{
namespace
{
// The type bytes of JUCE's var stream format.
enum Marker : juce::uint8
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

// The fewest bytes a property (one-character name, its terminator, a void value) and a
// child tree (the same name, empty property and child counts) can take.
constexpr size_t minPropertyBytes = 3;
constexpr size_t minTreeBytes = 4;

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isValidUtf8 (const juce::uint8* text, size_t length)
{
    for (size_t i = 0; i < length;)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        juce::uint32 codePoint = 0, smallest = 0;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; smallest = 0x10000; }
        else                            return false;

        if (length - i - 1 < extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = text[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += 1 + extra;
    }

    return true;
}

/** Follows JUCE's reader step by step over the bytes, reading every field it would
    read, and stops at the first one that does not fit. */
class Walker
{
public:
    Walker (const void* data, size_t numBytes)
        : bytes (static_cast<const juce::uint8*> (data)), end (numBytes)
    {
    }

    bool walkTree (int depth)
    {
        if (! enter (depth) || ! skipName())
            return false;

        juce::int64 numProperties = 0;

        if (! readCount (numProperties, minPropertyBytes))
            return false;

        for (juce::int64 i = 0; i < numProperties; ++i)
            if (! skipName() || ! walkVar (depth + 1))
                return false;

        juce::int64 numChildren = 0;

        if (! readCount (numChildren, minTreeBytes))
            return false;

        for (juce::int64 i = 0; i < numChildren; ++i)
            if (! walkTree (depth + 1))
                return false;

        return true;
    }

private:
    size_t left() const noexcept { return end - position; }

    bool enter (int depth)
    {
        return depth <= ValueTreeBlob::maxDepth && ++elements <= ValueTreeBlob::maxElements;
    }

    /** JUCE's compressed int: a byte holding the sign and the number of bytes that
        follow (at most 4), then the magnitude, little-endian. */
    bool readCompressedInt (juce::int64& value)
    {
        if (left() < 1)
            return false;

        const auto head = bytes[position++];
        const auto numValueBytes = (size_t) (head & 0x7f);

        if (numValueBytes > 4 || left() < numValueBytes)
            return false;

        juce::uint32 magnitude = 0;

        for (size_t i = 0; i < numValueBytes; ++i)
            magnitude |= (juce::uint32) bytes[position + i] << (8 * i);

        position += numValueBytes;

        // As JUCE reads it: the four bytes as a signed int, then negated by the sign bit.
        const auto asRead = (juce::int64) (juce::int32) magnitude;
        value = (head & 0x80) != 0 ? -asRead : asRead;
        return value >= std::numeric_limits<juce::int32>::min() && value <= std::numeric_limits<juce::int32>::max();
    }

    /** A count of items that each take at least itemBytes of what is left. */
    bool readCount (juce::int64& count, size_t itemBytes)
    {
        return readCompressedInt (count) && count >= 0 && (juce::uint64) count <= left() / itemBytes;
    }

    /** A type or property name: non-empty, valid UTF-8, ended by a zero byte. */
    bool skipName()
    {
        const auto* start = bytes + position;
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (start, 0, left()));

        if (terminator == nullptr || terminator == start || ! isValidUtf8 (start, (size_t) (terminator - start)))
            return false;

        position += (size_t) (terminator - start) + 1;
        return true;
    }

    bool walkVar (int depth)
    {
        if (! enter (depth))
            return false;

        juce::int64 size = 0;

        if (! readCompressedInt (size) || size < 0 || (juce::uint64) size > left())
            return false;

        if (size == 0)
            return true;

        const auto recordEnd = position + (size_t) size;
        const auto marker = bytes[position++];

        // JUCE reads the fixed-size kinds by their kind alone, whatever size the record
        // claims, so only the size it writes for them keeps the walk in step.
        switch (marker)
        {
            case markerInt:       return size == 5 && skipTo (recordEnd);
            case markerInt64:
            case markerDouble:    return size == 9 && skipTo (recordEnd);
            case markerBoolTrue:
            case markerBoolFalse: return size == 1;
            case markerArray:     return walkArray (depth, recordEnd);
            case markerString:
            case markerBinary:
            default:              return skipTo (recordEnd);
        }
    }

    /** The elements must fill the record exactly: JUCE reads them from the stream
        without looking at the record's size. */
    bool walkArray (int depth, size_t recordEnd)
    {
        const auto outerEnd = end;
        end = recordEnd;

        juce::int64 numElements = 0;
        auto ok = readCount (numElements, 1);

        for (juce::int64 i = 0; ok && i < numElements; ++i)
            ok = walkVar (depth + 1);

        ok = ok && position == recordEnd;
        end = outerEnd;
        return ok;
    }

    bool skipTo (size_t recordEnd)
    {
        position = recordEnd;
        return true;
    }

    const juce::uint8* const bytes;
    size_t end;
    size_t position = 0;
    int elements = 0;
};
} // namespace

//==============================================================================
bool ValueTreeBlob::isWellFormed (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxBytes)
        return false;

    return Walker (data, numBytes).walkTree (1);
}

juce::ValueTree ValueTreeBlob::read (const void* data, size_t numBytes)
{
    if (! isWellFormed (data, numBytes))
        return {};

    return juce::ValueTree::readFromData (data, numBytes);
}

bool ValueTreeBlob::loadFile (const juce::File& file, juce::MemoryBlock& destination)
{
    std::ifstream stream (std::filesystem::u8path (file.getFullPathName().toRawUTF8()), std::ios::binary);

    if (! stream.is_open())
        return false;

    std::vector<char> content;
    char chunk[16384];

    // One byte past the limit tells a file that is too large from one that fits exactly.
    while (content.size() <= maxBytes)
    {
        stream.read (chunk, (std::streamsize) sizeof (chunk));
        const auto numRead = (size_t) stream.gcount();

        if (numRead == 0)
            break;

        content.insert (content.end(), chunk, chunk + juce::jmin (numRead, maxBytes + 1 - content.size()));
    }

    if (stream.bad() || content.size() > maxBytes)
        return false;

    destination.replaceAll (content.data(), content.size());
    return true;
}

} // namespace pluvex
