#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

/** The Bridge link's framing: every message is one frame of the framework's
    inter-process format, a header of the number 0xF2B49E2C and the payload's length
    (both 32-bit little-endian), then the payload.

    A reader cuts one connection's byte stream into payloads. The stream comes from
    another process, so the header is checked strictly and the length is bounded
    before anything is allocated: a wrong header number, a length that is negative
    when read as signed or longer than maxPayloadBytes is a fault after which the
    stream cannot be trusted. Only complete payloads are handed on; whatever part of
    a frame is pending when the stream ends is dropped by the owner.

    Threading: none of its own; one reader per connection, used by one thread.
*/
class FrameReader
{
public:
    static constexpr juce::uint32 headerNumber = 0xF2B49E2Cu;
    static constexpr std::size_t headerBytes = 8;

    /** Far above any message of the link (the largest, a pre-fetch list, is a few
        hundred kilobytes at most). */
    static constexpr std::size_t maxPayloadBytes = 1024 * 1024;

    enum class Status
    {
        ok,           // everything was consumed
        badHeader,    // not a frame of this format
        tooLong,      // a length past maxPayloadBytes, or negative
        stopped       // the payload sink asked to stop
    };

    /** Takes a complete payload; returns false to stop reading. */
    using PayloadSink = std::function<bool (juce::MemoryBlock&& payload)>;

    /** Consumes bytes, handing on each completed payload in order. After a fault
        every later call reports the same fault. */
    Status feed (const void* data, std::size_t size, const PayloadSink& sink);

    /** True when no part of a frame is pending. */
    bool isBetweenFrames() const noexcept { return headerFill == 0 && ! inPayload; }

    /** The frame of one payload (header and payload), or an empty block when the
        payload is longer than maxPayloadBytes. */
    static juce::MemoryBlock frame (const void* payload, std::size_t size);

private:
    Status fault = Status::ok;
    juce::uint8 header[headerBytes] {};
    std::size_t headerFill = 0;
    bool inPayload = false;
    juce::MemoryBlock payload;
    std::size_t payloadFill = 0;
};
