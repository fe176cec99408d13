#include "ipc/VornIPCServer.h"

#include "ipc/VornIPCConnection.h"

#include <cstring>

namespace vorn::ipc
{
VornIPCServer::VornIPCServer (Callback connected, Callback disconnected, MessageCallback message,
                              PortRange range, FramedConnection::Options connectionOptions)
    : ports (range), options (connectionOptions),
      onConnected (std::move (connected)), onDisconnected (std::move (disconnected)), onMessage (std::move (message))
{
}

VornIPCServer::~VornIPCServer()
{
    stop();

    // Always, even when stop found nothing running: no connection outlives the server
    // with a reference to it.
    const juce::ScopedLock sl (serverLock);
    current.reset();
}

//==============================================================================
bool VornIPCServer::start()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (running.load())
        return true;

    for (auto candidate = ports.first; candidate <= ports.last; ++candidate)
    {
        auto socket = LoopbackSocket::listen (candidate);

        if (! socket.isOpen())
            continue;

        listener = std::move (socket);
        port = listener.getLocalPort();
        running = true;
        acceptThread = std::thread ([this] { acceptLoop(); });
        return true;
    }

    return false;
}

bool VornIPCServer::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! running.load())
        return false;

    listener.shutDown();

    if (acceptThread.joinable())
        acceptThread.join();

    listener.close();
    disconnectClient();

    std::shared_ptr<VornIPCConnection> dropped;

    {
        const juce::ScopedLock sl (serverLock);
        dropped = std::move (current);
    }

    // Destroyed here, before its posted loss can arrive: the owner hears nothing more.
    dropped.reset();

    running = false;
    port = 0;
    return true;
}

//==============================================================================
void VornIPCServer::acceptLoop()
{
    juce::Thread::setCurrentThreadName ("Bridge-link server");

    for (;;)
    {
        auto peer = listener.accept();

        if (! peer.isOpen())
            return;

        offer (std::move (peer));
    }
}

void VornIPCServer::offer (LoopbackSocket peer)
{
    // Anything on this machine can dial the port: a browser sent there by a web page,
    // another user's program. Only our own user's processes may be a Bridge.
    if (! peer.isPeerLocalAndOurs())
        return;

    const juce::ScopedLock sl (serverLock);

    // One Bridge at a time: another peer is closed at once, the first is not touched.
    if (current != nullptr)
        return;

    current = std::make_shared<VornIPCConnection> (*this, options);
    current->takeOver (std::move (peer));
}

std::shared_ptr<VornIPCConnection> VornIPCServer::releaseSlot (VornIPCConnection& connection)
{
    const juce::ScopedLock sl (serverLock);

    if (current.get() != &connection)
        return {};

    return std::move (current);
}

//==============================================================================
bool VornIPCServer::isClientConnected() const
{
    const juce::ScopedLock sl (serverLock);
    return current != nullptr && current->isConnected();
}

void VornIPCServer::disconnectClient()
{
    const juce::ScopedLock sl (serverLock);

    if (current != nullptr)
        current->dropConnection();
}

bool VornIPCServer::sendMessage (const IPCMessage& message)
{
    const juce::ScopedLock sl (serverLock);
    return current != nullptr && current->isConnected() && current->sendMessage (message);
}
} // namespace vorn::ipc
