/*
 * Tests that FrameReader turns a byte stream back into payloads wherever the stream is cut, and
 * that it stops for good at the first fault. Streams come from BridgePeer::frameOf or, for faulty
 * headers, from header(), and feedInPieces() collects the payloads and the last status. A reader
 * carries its state from one feed() to the next, so each run starts a new one.
 */
#include "ipc/FrameReader.h"

#include "tests/support/BridgePeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct Fed
{
    FrameReader::Status status = FrameReader::Status::ok;
    std::vector<std::string> payloads;
};

/** Feeds the stream in pieces of `piece` bytes, collecting payloads until a fault. */
Fed feedInPieces (const std::string& stream, std::size_t piece)
{
    FrameReader reader;
    Fed fed;

    for (std::size_t at = 0; at < stream.size() && fed.status == FrameReader::Status::ok; at += piece)
        fed.status = reader.feed (stream.data() + at, std::min (piece, stream.size() - at), [&] (juce::MemoryBlock&& p)
        {
            fed.payloads.emplace_back (static_cast<const char*> (p.getData()), p.getSize());
            return true;
        });

    return fed;
}

// Writes both numbers low byte first, so a length of 2 becomes 02 00 00 00. Neither is checked,
// which lets the tests make headers that FrameReader::frame would not.
std::string header (juce::uint32 number, juce::uint32 length)
{
    std::string h (8, '\0');

    for (int i = 0; i < 4; ++i)
    {
        h[(std::size_t) i] = (char) (number >> (8 * i));
        h[(std::size_t) (4 + i)] = (char) (length >> (8 * i));
    }

    return h;
}
} // namespace

TEST (BridgeLinkFrames, PayloadsComeOutWholeAndInOrderHoweverTheStreamIsCut)
{
    const std::string first = R"({"type": "heartbeat"})";
    const std::string second (70000, 'x');
    const auto stream = BridgePeer::frameOf (first) + BridgePeer::frameOf ("") + BridgePeer::frameOf (second);

    // The stand-in's frames are the reader's own.
    const auto own = FrameReader::frame (first.data(), first.size());
    EXPECT_EQ (std::string (static_cast<const char*> (own.getData()), own.getSize()), BridgePeer::frameOf (first));

    // Pieces of 1 and 3 bytes split the 8-byte header, 8 ends exactly after it, and 4096 puts the
    // first two frames (29 and 8 bytes) in one piece with the start of the third. The empty
    // payload has to come out as a frame of its own.
    for (const std::size_t piece : { (std::size_t) 1, (std::size_t) 3, (std::size_t) 8, (std::size_t) 4096, stream.size() })
    {
        const auto fed = feedInPieces (stream, piece);
        EXPECT_EQ (fed.status, FrameReader::Status::ok) << piece;
        EXPECT_EQ (fed.payloads, (std::vector<std::string> { first, "", second })) << piece;
    }

    // A stream cut in the middle of a frame hands on nothing of it.
    FrameReader reader;
    int delivered = 0;
    // 1000 bytes hold the header and 992 of the 70000 payload bytes, so the reader knows the
    // length but has to go on waiting.
    const auto partial = BridgePeer::frameOf (second).substr (0, 1000);
    reader.feed (partial.data(), partial.size(), [&] (juce::MemoryBlock&&) { return ++delivered > 0; });
    EXPECT_EQ (delivered, 0);
    EXPECT_FALSE (reader.isBetweenFrames());
}

TEST (BridgeLinkFrames, AnythingButAFrameWithinTheBoundIsAFaultThatStays)
{
    struct Case { const char* name; std::string stream; FrameReader::Status status; std::size_t payloadsBefore; };

    const auto good = BridgePeer::frameOf ("{}");
    // An excessive length is refused from the header alone, as none of those streams carries a
    // payload. 0x80000000 and 0xFFFFFFFF would be negative as signed 32-bit numbers and so pass a
    // signed comparison with the bound. Frames ahead of a fault are still delivered, hence the 1.
    const Case cases[] = {
        { "an HTTP request", "GET / HTTP/1.1\r\nHost: 127.0.0.1:12000\r\n\r\n", FrameReader::Status::badHeader, 0 },
        { "a wrong header number after a good frame", good + header (0xF2B49E2D, 2) + "{}", FrameReader::Status::badHeader, 1 },
        { "a length of 2 GiB", header (FrameReader::headerNumber, 0x80000000u), FrameReader::Status::tooLong, 0 },
        { "a length of 4 GiB - 1", header (FrameReader::headerNumber, 0xFFFFFFFFu), FrameReader::Status::tooLong, 0 },
        { "one byte past the bound", header (FrameReader::headerNumber, (juce::uint32) FrameReader::maxPayloadBytes + 1),
          FrameReader::Status::tooLong, 0 },
    };

    for (const auto& c : cases)
    {
        const auto fed = feedInPieces (c.stream, 5);
        EXPECT_EQ (fed.status, c.status) << c.name;
        EXPECT_EQ (fed.payloads.size(), c.payloadsBefore) << c.name;
    }

    // Once faulted, a reader takes nothing more, not even a good frame.
    FrameReader reader;
    const auto bad = header (0, 0);
    EXPECT_EQ (reader.feed (bad.data(), bad.size(), [] (juce::MemoryBlock&&) { return true; }), FrameReader::Status::badHeader);
    EXPECT_EQ (reader.feed (good.data(), good.size(), [] (juce::MemoryBlock&&) { ADD_FAILURE(); return true; }),
               FrameReader::Status::badHeader);

    // A payload at the bound is a frame; one past it is none to write either.
    const std::string largest (FrameReader::maxPayloadBytes, 'a');
    EXPECT_EQ (feedInPieces (BridgePeer::frameOf (largest), 65536).payloads.size(), 1u);
    // Reading one byte more than size() stays inside the string's storage, since data() ends in a
    // terminating zero.
    EXPECT_EQ (FrameReader::frame (largest.data(), largest.size() + 1).getSize(), 0u);
}
