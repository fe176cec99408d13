#include "ipc/FrameReader.h"

#include <cstring>

namespace
{
void writeLittleEndian (juce::uint8* bytes, juce::uint32 value) noexcept
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = (juce::uint8) (value >> (8 * i));
}
} // namespace

FrameReader::Status FrameReader::feed (const void* data, std::size_t size, const PayloadSink& sink)
{
    auto* next = static_cast<const juce::uint8*> (data);
    auto left = size;

    while (fault == Status::ok && left > 0)
    {
        if (! inPayload)
        {
            const auto take = juce::jmin (left, headerBytes - headerFill);
            std::memcpy (header + headerFill, next, take);
            headerFill += take;
            next += take;
            left -= take;

            if (headerFill < headerBytes)
                break;

            headerFill = 0;

            if (juce::ByteOrder::littleEndianInt (header) != headerNumber)
            {
                fault = Status::badHeader;
                break;
            }

            // Read as signed, as the framework's writer means it: a length with the top
            // bit set is no length at all.
            const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (header + 4);

            if (length < 0 || (std::size_t) length > maxPayloadBytes)
            {
                fault = Status::tooLong;
                break;
            }

            payload.setSize ((std::size_t) length, false);
            payloadFill = 0;
            inPayload = true;
        }

        const auto take = juce::jmin (left, payload.getSize() - payloadFill);

        if (take > 0)
            std::memcpy (static_cast<juce::uint8*> (payload.getData()) + payloadFill, next, take);

        payloadFill += take;
        next += take;
        left -= take;

        if (payloadFill == payload.getSize())
        {
            inPayload = false;

            if (! sink (std::move (payload)))
                return Status::stopped;

            payload = {};
        }
    }

    return fault;
}

juce::MemoryBlock FrameReader::frame (const void* payload, std::size_t size)
{
    if (size > maxPayloadBytes)
        return {};

    juce::MemoryBlock block (headerBytes + size, false);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    writeLittleEndian (bytes, headerNumber);
    writeLittleEndian (bytes + 4, (juce::uint32) size);

    if (size > 0)
        std::memcpy (bytes + headerBytes, payload, size);

    return block;
}
