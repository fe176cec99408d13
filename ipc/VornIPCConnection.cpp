#include "ipc/VornIPCConnection.h"

#include "ipc/VornIPCServer.h"

#include <cstring>

namespace vorn::ipc
{
VornIPCConnection::VornIPCConnection (VornIPCServer& s, Options connectionOptions)
    : FramedConnection (connectionOptions), server (s)
{
}

VornIPCConnection::~VornIPCConnection()
{
    shutdownConnection();
}

bool VornIPCConnection::sendMessage (const IPCMessage& message)
{
    if (! connected.load())
        return false;

    try
    {
        const auto text = message.toJSON();
        const auto* utf8 = text.toRawUTF8();
        return sendPayload (utf8, std::strlen (utf8));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void VornIPCConnection::connectionMade()
{
    connected = true;

    if (server.onConnected)
        server.onConnected();
}

void VornIPCConnection::connectionLost()
{
    connected = false;
    auto self = server.releaseSlot (*this);

    if (server.onDisconnected)
        server.onDisconnected();

    // This callback is still running: the connection goes with a later message (or,
    // with no message loop left, when this returns; nothing here touches it after).
    if (self != nullptr)
        juce::MessageManager::callAsync ([self = std::move (self)] {});
}

void VornIPCConnection::payloadReceived (const juce::MemoryBlock& payload)
{
    if (! server.dispatcher.receive (payload, server.onMessage))
        dropConnection();
}
} // namespace vorn::ipc
