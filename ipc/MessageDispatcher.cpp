/*
 * Takes a received payload from bytes to its handler and then to the general callback, all on the
 * calling thread. The handler table is the only shared state.
 */
#include "ipc/MessageDispatcher.h"

namespace vorn::ipc
{
void MessageDispatcher::registerHandler (MessageType type, Handler handler)
{
    const juce::ScopedLock sl (lock);

    if (handler)
        handlers[type] = std::move (handler);
    else
        handlers.erase (type);
}

void MessageDispatcher::dispatch (const IPCMessage& message) const
{
    // Copied under the lock and called after its release, so replacing the entry meanwhile cannot
    // destroy a running handler.
    Handler handler;

    {
        const juce::ScopedLock sl (lock);

        if (const auto found = handlers.find (message.type); found != handlers.end())
            handler = found->second;
    }

    if (handler)
        handler (message);
}

bool MessageDispatcher::receive (const juce::MemoryBlock& payload, const std::function<void (const IPCMessage&)>& onMessage) const
{
    try
    {
        const auto message = IPCMessage::fromUTF8 (payload.getData(), payload.getSize());
        dispatch (message);

        if (onMessage)
            onMessage (message);
    }
    catch (const IPCMessage::BoundsExceeded&)
    {
        // This catch must precede the catch-all, which would otherwise keep the connection.
        return false;
    }
    catch (...)
    {
        // Dropped without reply; nothing thrown here may leave the message thread's callback.
    }

    return true;
}
} // namespace vorn::ipc
