#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The messages between the web views of a process and their shared helper process.

    A frame is a 32-bit little-endian payload length followed by the payload: one type
    byte, the 32-bit little-endian id of the view the message is about (0 for the helper
    itself), then any number of fields, each a 32-bit little-endian length and its
    bytes. Both sides refuse frames longer than maxPayload, so a broken or hostile peer
    can neither make the other allocate without bound nor desynchronise it silently.
    View ids are chosen by the plug-in side; nothing a page sends becomes one.

    Used by the plug-in side and by the helper, which links nothing but GTK and WebKit,
    so this header depends on the standard library only.

    Threading: plain functions over values; any thread.
*/
namespace webview_protocol
{
/** Upper bound of one payload: far above any script or page call, far below memory. */
constexpr std::uint32_t maxPayload = 16u * 1024u * 1024u;

/** Bytes in front of each payload. */
constexpr std::size_t headerSize = 4;

/** Bytes of the payload before its fields: the type and the view id. */
constexpr std::size_t prefixSize = 5;

/** The id of messages about the helper as a whole. */
constexpr std::uint32_t noView = 0;

enum class Type : std::uint8_t
{
    // plug-in to helper
    init = 'I',          // (no view) data folder, cache folder
    create = 'M',        // user agent, debug "0"/"1", trusted origin
    embed = 'X',         // socket window id: the X window of ours that the view's window is made in
    destroy = 'D',       // -
    addInitScript = 'S', // script
    setInitScript = 'Q', // name, script: replaces the script of that name, in its place
    bind = 'B',          // function name
    unbind = 'U',        // function name
    navigate = 'N',      // address
    showNotice = 'P',    // title, detail, address: a page of the helper's own, with no way on
    evaluate = 'E',      // evaluation id, script
    callResult = 'R',    // call id, result as JSON
    startDrag = 'G',     // file URI: a drag of that file, offered as a copy, by the held pointer button

    // helper to plug-in
    ready = 'W',         // plug window id
    call = 'C',          // call id, function name, arguments as a JSON array
    evaluated = 'V',     // evaluation id, "1" with the result as JSON or "0" with an error text
    loaded = 'L',        // address of the document that finished loading
    terminated = 'T'     // WebKit's web process ended; reason
};

struct Message
{
    Type type {};
    std::uint32_t view = noView;
    std::vector<std::string> fields;
};

/** The whole frame (header and payload), or nothing when it would exceed maxPayload. */
inline std::optional<std::string> encode (const Message& message)
{
    std::size_t size = prefixSize;

    for (auto& f : message.fields)
        size += 4 + f.size();

    if (size > maxPayload)
        return std::nullopt;

    std::string out;
    out.reserve (headerSize + size);

    auto putLength = [&out] (std::size_t n)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<char> ((n >> (8 * i)) & 0xff));
    };

    putLength (size);
    out.push_back (static_cast<char> (message.type));
    putLength (message.view);

    for (auto& f : message.fields)
    {
        putLength (f.size());
        out += f;
    }

    return out;
}

/** Reads a 32-bit little-endian number (a length or a view id). */
inline std::uint32_t readLength (const unsigned char* bytes)
{
    return static_cast<std::uint32_t> (bytes[0])
         | (static_cast<std::uint32_t> (bytes[1]) << 8)
         | (static_cast<std::uint32_t> (bytes[2]) << 16)
         | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

/** Decodes one payload; nothing when its fields do not add up exactly. */
inline std::optional<Message> decode (const char* payload, std::size_t size)
{
    if (size < prefixSize || size > maxPayload)
        return std::nullopt;

    Message m;
    m.type = static_cast<Type> (static_cast<unsigned char> (payload[0]));
    m.view = readLength (reinterpret_cast<const unsigned char*> (payload + 1));

    std::size_t pos = prefixSize;

    while (pos < size)
    {
        if (size - pos < 4)
            return std::nullopt;

        const auto length = readLength (reinterpret_cast<const unsigned char*> (payload + pos));
        pos += 4;

        if (length > size - pos)
            return std::nullopt;

        m.fields.emplace_back (payload + pos, length);
        pos += length;
    }

    return m;
}

/** Collects bytes from a stream and hands out complete payloads. */
class FrameReader
{
public:
    enum class Result { needMore, frame, tooLarge };

    void append (const char* data, std::size_t size) { buffer.append (data, size); }

    /** Moves the next complete payload into `payload`. */
    Result next (std::string& payload)
    {
        if (buffer.size() < headerSize)
            return Result::needMore;

        const auto length = readLength (reinterpret_cast<const unsigned char*> (buffer.data()));

        if (length > maxPayload)
            return Result::tooLarge;

        if (buffer.size() < headerSize + length)
            return Result::needMore;

        payload.assign (buffer, headerSize, length);
        buffer.erase (0, headerSize + length);
        return Result::frame;
    }

private:
    std::string buffer;
};
} // namespace webview_protocol
