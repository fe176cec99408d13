/*
 * Turns link messages into JSON text and back. Decoding runs in stages, each limiting what the
 * next can meet: a scan of the raw bytes for size and nesting, a bounded parse into PageValue,
 * then a recursive copy into framework values. The first stage throws BoundsExceeded and the later
 * ones reject a text with a plain std::runtime_error; MessageDispatcher::receive relies on that
 * difference to choose between losing the connection and losing one message. Writing goes straight
 * through the framework's JSON writer.
 */
#include "ipc/IPCMessage.h"

#include "framework/PageValue.h"
#include "ipc/FrameReader.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace vorn::ipc
{
namespace
{
[[noreturn]] void invalidFormat()
{
    throw std::runtime_error ("Invalid JSON message format");
}

/** True when the text opens more arrays and objects at once than maxDepth. Strings
    are skipped, so brackets inside them do not count. */
bool nestsTooDeeply (std::string_view text) noexcept
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (const auto c : text)
    {
        if (inString)
        {
            // A backslash shields exactly one character, so the quote in \" does not end the
            // string and a bracket after it stays uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            // Sixteen brackets open at once pass and the seventeenth returns true. Siblings do not
            // add up: [[],[],[]] never goes past 2.
            if (++depth > IPCMessage::maxDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // A stray closer leaves the depth at 0; going negative would hide later openers.
            // Bracket kinds are not matched here, as validity is the parser's concern.
            --depth;
        }
    }

    return false;
}

/** The link's own bounds: its messages are a few members each, and a frame is at
    most FrameReader::maxPayloadBytes. The member bound also keeps the framework's
    objects cheap to build, since each new property searches the existing ones. */
PageValue::Limits linkLimits()
{
    PageValue::Limits limits;
    limits.maxTextBytes = FrameReader::maxPayloadBytes;
    limits.maxDepth = IPCMessage::maxDepth;
    limits.maxMembersPerObject = 256;
    limits.maxValues = 100000;
    return limits;
}

// Recurses once per nesting level, which is bounded because fromUTF8 has already limited the
// depth. Absent and null both become a void var, so later readers cannot tell them apart.
juce::var toVar (const PageValue& value)
{
    switch (value.getKind())
    {
        case PageValue::Kind::absent:
        case PageValue::Kind::null:    return {};
        case PageValue::Kind::boolean: return value.getBool();
        case PageValue::Kind::int64:   return (juce::int64) value.getInt64();

        case PageValue::Kind::float64:
            // The throw leaves the whole recursion, so one such number anywhere in the data
            // discards the complete message.
            if (! std::isfinite (value.getFloat64()))
                invalidFormat();

            return value.getFloat64();

        case PageValue::Kind::string:
        {
            const auto& text = value.getString();
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }

        case PageValue::Kind::array:
        {
            juce::Array<juce::var> elements;
            elements.ensureStorageAllocated ((int) value.size());

            for (std::size_t i = 0; i < value.size(); ++i)
                elements.add (toVar (value.element (i)));

            return elements;
        }

        case PageValue::Kind::object:
        {
            // Held by the unique_ptr until release, so a throw from a nested toVar frees the
            // half-built object.
            auto object = std::make_unique<juce::DynamicObject>();

            // A nameless member can be no property of the framework's objects, and no
            // reader asks for one.
            for (std::size_t i = 0; i < value.size(); ++i)
                if (const auto& name = value.memberName (i); ! name.empty())
                    object->setProperty (juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size())),
                                         toVar (value.element (i)));

            return object.release();
        }
    }

    return {};
}

// Accepts whole and fractional numbers, so 1500.75 becomes 1500. Text or a missing member reads as
// 0 and does not fail the message.
juce::int64 readTimestamp (const PageValue& value)
{
    if (value.isInt64())
        return value.getInt64();

    // The limit stays below the int64 maximum of about 9.22e18, because converting a double
    // outside that range is undefined. NaN fails the comparison too.
    if (value.isFloat64() && std::abs (value.getFloat64()) < 9.0e18)
        return (juce::int64) value.getFloat64();

    return 0;
}
} // namespace

//==============================================================================
juce::String IPCMessage::toJSON() const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("type", messageTypeToString (type));
    object->setProperty ("data", data);
    object->setProperty ("timestamp", timestamp);
    return juce::JSON::toString (juce::var (object.release()), false, 15);
}

IPCMessage IPCMessage::fromJSON (const juce::String& text)
{
    // The pointer belongs to text, which outlives the call. The length is counted in bytes, as the
    // size bound is.
    const auto utf8 = text.toRawUTF8();
    return fromUTF8 (utf8, std::strlen (utf8));
}

IPCMessage IPCMessage::fromUTF8 (const void* bytes, std::size_t size)
{
    const std::string_view text (static_cast<const char*> (bytes), size);

    // Size is tested first, so the scan never walks a text longer than one frame may be.
    if (text.size() > FrameReader::maxPayloadBytes || nestsTooDeeply (text))
        throw BoundsExceeded ("Message past the link's bounds");

    PageValue root;

    try
    {
        root = PageValue::parse (text, linkLimits());
    }
    catch (const PageValue::Error&)
    {
        invalidFormat();
    }

    if (! root.isObject())
        invalidFormat();

    IPCMessage message;
    const auto& typeName = root["type"].getStringOrEmpty();
    // An empty or unlisted type name throws here, before the payload is converted.
    message.type = messageTypeFromString (juce::String::fromUTF8 (typeName.data(), (int) typeName.size()));
    message.data = toVar (root["data"]);
    message.timestamp = readTimestamp (root["timestamp"]);
    return message;
}

//==============================================================================
IPCMessage makeMessage (MessageType type, const juce::var& payload)
{
    return { type, payload, currentTimestamp() };
}

juce::int64 currentTimestamp()
{
    return juce::Time::currentTimeMillis();
}
} // namespace vorn::ipc
