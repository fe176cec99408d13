// Fuzzes what a Bridge-link peer controls: the byte stream of a connection, cut into
// frames, and the text of each message with every payload reader.

#include "ipc/FrameReader.h"
#include "ipc/IPCMessage.h"
#include "ipc/MessagePayloads.h"

#include <cstddef>
#include <cstdint>

namespace
{
template <typename Read>
void tryRead (Read&& read)
{
    try
    {
        read();
    }
    catch (const std::exception&)
    {
    }
}

void decodeAndRead (const void* bytes, std::size_t size)
{
    using namespace vorn::ipc;

    try
    {
        const auto message = IPCMessage::fromUTF8 (bytes, size);
        const auto& d = message.data;

        tryRead ([&] { parseSampleLoad (d); });
        tryRead ([&] { parsePlaybackControl (d); });
        tryRead ([&] { parseKeyParams (d); });
        tryRead ([&] { parseTransposeParams (d); });
        tryRead ([&] { parsePitchParams (d); });
        tryRead ([&] { parseTimestretchParams (d); });
        tryRead ([&] { parseTonalityParams (d); });
        tryRead ([&] { parseReverseParams (d); });
        tryRead ([&] { parseFetchMP3s (d); });
        tryRead ([&] { parseServerControl (d); });
        tryRead ([&] { parsePlayheadSync (d); });

        // What was read can be written again and read back as the same type.
        if (IPCMessage::fromJSON (message.toJSON()).type != message.type)
            __builtin_trap();
    }
    catch (const std::exception&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    decodeAndRead (data, size);

    // The same bytes as a connection's stream, arriving in two pieces.
    FrameReader reader;
    const auto sink = [] (juce::MemoryBlock&& payload)
    {
        decodeAndRead (payload.getData(), payload.getSize());
        return true;
    };

    const auto cut = size > 0 ? (std::size_t) data[0] % (size + 1) : 0;

    if (reader.feed (data, cut, sink) == FrameReader::Status::ok)
        reader.feed (data + cut, size - cut, sink);

    return 0;
}
