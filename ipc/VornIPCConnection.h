#pragma once

#include "ipc/FramedConnection.h"
#include "ipc/IPCMessage.h"

#include <atomic>

namespace vorn::ipc
{
class VornIPCServer;

/** The server's end of one accepted Bridge: decodes what arrives and hands it to the
    server's dispatcher and callbacks, and sends the server's messages.

    A message that cannot be decoded is dropped and the connection kept; one past the
    decoder's bounds (IPCMessage::BoundsExceeded) drops the connection, since no
    Bridge writes one.

    Threading: the callbacks run on the message thread; sendMessage may be called
    from any thread. The server owns it; when it is lost it leaves the server's slot
    and is deleted by a later message, never inside its own callback.
*/
class VornIPCConnection : public FramedConnection
{
public:
    VornIPCConnection (VornIPCServer& server, Options connectionOptions);
    ~VornIPCConnection() override;

    /** Writes the message as one frame; false when not connected or the write failed. */
    bool sendMessage (const IPCMessage& message);

    /** Set by connectionMade, cleared by connectionLost. Any thread. */
    bool hasBeenMade() const noexcept { return connected.load(); }

private:
    void connectionMade() override;
    void connectionLost() override;
    void payloadReceived (const juce::MemoryBlock& payload) override;

    VornIPCServer& server;
    std::atomic<bool> connected { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornIPCConnection)
};
} // namespace vorn::ipc
