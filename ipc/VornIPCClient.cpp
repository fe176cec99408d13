#include "ipc/VornIPCClient.h"

#include <cstring>

namespace vorn::ipc
{
namespace
{
constexpr int explicitConnectTimeoutMs = 3000;
constexpr int timerConnectTimeoutMs = 1000;
constexpr int longPauseMs = 30000;
} // namespace

VornIPCClient::VornIPCClient (Callback connectedCallback, Callback disconnectedCallback, MessageCallback messageCallback,
                              int portToDial, Options connectionOptions)
    : FramedConnection (connectionOptions),
      port (portToDial),
      serverPort (portToDial),
      onConnected (std::move (connectedCallback)),
      onDisconnected (std::move (disconnectedCallback)),
      onMessage (std::move (messageCallback))
{
}

VornIPCClient::~VornIPCClient()
{
    stopReconnecting();
    shutdownConnection();
}

//==============================================================================
void VornIPCClient::setAutoReconnect (bool enabled, int intervalMs)
{
    autoReconnect = enabled;
    reconnectInterval = intervalMs;

    if (enabled)
        startTimer (juce::jmax (1, intervalMs));
    else
        stopTimer();
}

void VornIPCClient::stopReconnecting()
{
    autoReconnect = false;
    reconnectInterval = defaultReconnectIntervalMs;
    stopTimer();
}

bool VornIPCClient::connect (const juce::String& hostToDial)
{
    // Connected, or with its connectionMade still on its way: dialling again would
    // drop that fresh connection.
    if (connected.load() || isConnected())
        return true;

    host = hostToDial;
    port = serverPort;

    if (! connectToSocket (host, port, explicitConnectTimeoutMs))
        return false;

    attempts = 0;
    return true;
}

void VornIPCClient::disconnect()
{
    connected = false;
    dropConnection();
}

bool VornIPCClient::sendMessage (const IPCMessage& message)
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

bool VornIPCClient::sendStatus (ConnectionStatus status, const juce::String& text)
{
    return sendMessage (buildStatus ({ status, text }));
}

//==============================================================================
void VornIPCClient::timerCallback()
{
    if (! autoReconnect.load())
    {
        stopTimer();
        return;
    }

    // The socket may have connected with its connectionMade still on its way: a
    // tick in between must not dial again, which would drop the fresh connection.
    if (connected.load() || isConnected())
        return;

    if (attempts.load() >= maxAttempts)
    {
        if (connectedBefore.load())
        {
            autoReconnect = false;
            reconnectInterval = defaultReconnectIntervalMs;
            stopTimer();

            if (onMessage)
                onMessage (buildStatus ({ ConnectionStatus::error, "Failed to reconnect after maximum attempts" }));
        }
        else
        {
            attempts = 0;
            startTimer (longPauseMs);
        }

        return;
    }

    if (connectToSocket (host, port, timerConnectTimeoutMs))
        return;

    ++attempts;

    // The wait depends only on the stored interval, not on earlier waits.
    const auto base = connectedBefore.load() ? reconnectInterval.load() : 2000;
    const auto cap = connectedBefore.load() ? 30000 : 10000;
    startTimer (juce::jmin (2 * base, cap));
}

//==============================================================================
void VornIPCClient::connectionMade()
{
    connected = true;
    connectedBefore = true;
    attempts = 0;

    sendStatus (ConnectionStatus::connected, "Bridge plugin connected");

    if (onConnected)
        onConnected();
}

void VornIPCClient::connectionLost()
{
    connected = false;

    if (autoReconnect.load())
        startTimer (juce::jmax (1, reconnectInterval.load()));

    if (onDisconnected)
        onDisconnected();
}

void VornIPCClient::payloadReceived (const juce::MemoryBlock& payload)
{
    if (! dispatcher.receive (payload, onMessage))
        dropConnection();
}
} // namespace vorn::ipc
