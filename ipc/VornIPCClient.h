#pragma once

#include "ipc/FramedConnection.h"
#include "ipc/MessageDispatcher.h"
#include "ipc/MessagePayloads.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace vorn::ipc
{
/** The Bridge plug-in's end of the Bridge link: dials the desktop program's server,
    announces itself with a "status" message, passes what arrives to its owner, and
    with automatic reconnection on retries from a timer while the program cannot be
    reached.

    Reconnection: after each failed attempt the next waits twice the stored interval
    (2000 ms before the first connection, capped at 10 s, or at 30 s after it); after
    1000 failures without any connection it pauses 30 s and counts again; after 1000
    failures following a lost connection it gives up and tells the owner with a local
    "status" error, and only an explicit connect joins again.

    Threading: the callbacks, the timer, connect, disconnect and the reconnection
    settings run on the message thread. sendMessage may be called from any thread
    (the Bridge reports its playhead from a thread of its own). A timer attempt
    blocks the message thread for at most 1000 ms, an explicit connect for 3000 ms.
*/
class VornIPCClient : public FramedConnection,
                      public juce::Timer
{
public:
    using Callback = std::function<void()>;
    using MessageCallback = std::function<void (const IPCMessage&)>;

    static constexpr int defaultPort = 12000;
    static constexpr int defaultReconnectIntervalMs = 5000;
    static constexpr int maxAttempts = 1000;

    /** Nothing is dialled and no timer runs until asked. `serverPort` is the port every
        connect dials (tests give one of their own). */
    VornIPCClient (Callback onConnected, Callback onDisconnected, MessageCallback onMessage,
                   int serverPort = defaultPort, Options connectionOptions = {});

    /** Stops reconnecting and drops the connection, without calling back. */
    ~VornIPCClient() override;

    /** Enabled: (re)starts the timer with the interval as its period; disabled: stops it. */
    void setAutoReconnect (bool enabled, int intervalMs);

    /** Stops the timer and puts the interval back to 5000 ms. */
    void stopReconnecting();

    /** True at once when connected (or connected with connectionMade still to come);
        otherwise dials host (an IPv4 address text) at the
        client's port, waiting at most 3000 ms. connectionMade follows a success. */
    bool connect (const juce::String& host);

    /** Drops the connection; onDisconnected follows. */
    void disconnect();

    /** Writes the message as one frame; false when not connected or the write failed. Any thread. */
    bool sendMessage (const IPCMessage& message);

    /** Sends a "status" message with the current time stamp. Any thread. */
    bool sendStatus (ConnectionStatus status, const juce::String& text);

    /** Set between connectionMade and connectionLost (or disconnect). Any thread. */
    bool isConnectedToServer() const noexcept { return connected.load(); }

    bool isAutoReconnecting() const noexcept { return autoReconnect.load(); }
    int getReconnectInterval() const noexcept { return reconnectInterval.load(); }
    bool hasConnectedBefore() const noexcept { return connectedBefore.load(); }
    int getFailedAttempts() const noexcept { return attempts.load(); }
    const juce::String& getHost() const noexcept { return host; }
    int getPort() const noexcept { return port; }

    MessageDispatcher& getDispatcher() noexcept { return dispatcher; }

    /** One reconnection step (the timer's tick). Message thread. */
    void timerCallback() override;

private:
    void connectionMade() override;
    void connectionLost() override;
    void payloadReceived (const juce::MemoryBlock& payload) override;

    std::atomic<bool> connected { false };
    std::atomic<bool> autoReconnect { false };
    std::atomic<int> reconnectInterval { defaultReconnectIntervalMs };
    juce::String host { "127.0.0.1" };
    int port;
    const int serverPort;

    Callback onConnected, onDisconnected;
    MessageCallback onMessage;
    MessageDispatcher dispatcher;

    std::atomic<bool> connectedBefore { false };
    std::atomic<int> attempts { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornIPCClient)
};
} // namespace vorn::ipc
