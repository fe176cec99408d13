#pragma once

#include "ipc/IPCMessage.h"

#include <functional>
#include <unordered_map>

namespace vorn::ipc
{
/** Hands each received message to the handler registered for its type, if any.
    Each end of the link has one; what arrives is also passed to the owner's general
    callback, so a dispatcher without handlers changes nothing.

    Threading: any thread. The lock guards only the table: a handler runs on the
    calling thread without it, so it may register handlers itself.
*/
class MessageDispatcher
{
public:
    using Handler = std::function<void (const IPCMessage&)>;

    /** Sets the type's handler, replacing an earlier one; an empty handler removes it. */
    void registerHandler (MessageType type, Handler handler);

    /** Calls the type's handler with the message, when there is one. */
    void dispatch (const IPCMessage& message) const;

    /** One received frame's payload: decoded, dispatched, then handed to `onMessage`
        (when set). A message that cannot be decoded, or whose handling throws, is
        dropped. Returns false only when the payload is past the decoder's bounds,
        which no Bridge-link peer sends: the caller then drops the connection.
        Message thread (the connections' receive callbacks). */
    bool receive (const juce::MemoryBlock& payload, const std::function<void (const IPCMessage&)>& onMessage) const;

private:
    struct TypeHash
    {
        std::size_t operator() (MessageType t) const noexcept { return (std::size_t) t; }
    };

    mutable juce::CriticalSection lock;
    std::unordered_map<MessageType, Handler, TypeHash> handlers;
};
} // namespace vorn::ipc
