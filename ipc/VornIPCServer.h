#pragma once

#include "ipc/FramedConnection.h"
#include "ipc/MessageDispatcher.h"
#include "ipc/MessagePayloads.h"
#include "platform/LoopbackSocket.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vorn::ipc
{
class VornIPCConnection;

/** Ports a server tries, in order. */
struct PortRange
{
    int first = 12000, last = 12100; // 0 and 0: one free port that the system picks
};

/** The desktop program's end of the Bridge link: listens on 127.0.0.1 at the first
    free port of its range (12000 to 12100 by default), keeps at most one connected
    Bridge, sends messages to it and hands the connection events to its owner.

    Only processes of the same user on the loopback interface are accepted, since a
    port on the local host can be reached by anything that runs there, web pages in
    the user's browser included. A peer arriving while a Bridge is connected is closed
    at once; so is one that sends something other than frames of the link (the
    connection is then reported lost and the next Bridge may come).

    Threading: start, stop, the senders and the queries are called on the message
    thread, where the three callbacks also run. The server's own thread accepts
    peers. The server lock guards the one connection slot; it is recursive and held
    while a message is written (a write waits at most the write time-out).
*/
class VornIPCServer
{
public:
    using Callback = std::function<void()>;
    using MessageCallback = std::function<void (const IPCMessage&)>;

    VornIPCServer (Callback onConnected, Callback onDisconnected, MessageCallback onMessage,
                   PortRange ports = {}, FramedConnection::Options options = {});

    /** Stops the server and drops the Bridge, without calling back. */
    ~VornIPCServer();

    /** Listens on the first port of the range that can be had. True when listening
        (also when it already was). */
    bool start();

    /** Stops listening and drops the Bridge (its callbacks do not come); returns
        whether the server was running. */
    bool stop();

    bool isRunning() const noexcept { return running.load(); }

    /** The port listened on, 0 while stopped. Any thread. */
    int getPort() const noexcept { return port.load(); }

    /** True when a Bridge is connected. */
    bool isClientConnected() const;

    /** Drops the Bridge, if any; onDisconnected follows. */
    void disconnectClient();

    /** Sends to the connected Bridge; false when there is none or the write failed. */
    bool sendMessage (const IPCMessage& message);

    bool sendSampleLoad (const SampleLoadMessage& m)                 { return sendMessage (buildSampleLoad (m)); }
    bool sendPlaybackControl (const PlaybackControlMessage& m)       { return sendMessage (buildPlaybackControl (m)); }
    bool sendKeyParams (const KeyParamsMessage& m)                   { return sendMessage (buildKeyParams (m)); }
    bool sendTransposeParams (const TransposeParamsMessage& m)       { return sendMessage (buildTransposeParams (m)); }
    bool sendPitchParams (const PitchParamsMessage& m)               { return sendMessage (buildPitchParams (m)); }
    bool sendTimestretchParams (const TimestretchParamsMessage& m)   { return sendMessage (buildTimestretchParams (m)); }
    bool sendTonalityParams (const TonalityParamsMessage& m)         { return sendMessage (buildTonalityParams (m)); }
    bool sendReverseParams (const ReverseParamsMessage& m)           { return sendMessage (buildReverseParams (m)); }
    bool sendFetchMP3s (const FetchMP3sMessage& m)                   { return sendMessage (buildFetchMP3s (m)); }
    bool sendServerControl (ServerAction action)                     { return sendMessage (buildServerControl ({ action })); }

    MessageDispatcher& getDispatcher() noexcept { return dispatcher; }

private:
    friend class VornIPCConnection;

    void acceptLoop();
    void offer (LoopbackSocket peer);
    std::shared_ptr<VornIPCConnection> releaseSlot (VornIPCConnection& connection);

    const PortRange ports;
    const FramedConnection::Options options;

    std::atomic<int> port { 0 };
    std::atomic<bool> running { false };

    juce::CriticalSection serverLock;
    std::shared_ptr<VornIPCConnection> current;

    Callback onConnected, onDisconnected;
    MessageCallback onMessage;
    MessageDispatcher dispatcher;

    LoopbackSocket listener;
    std::thread acceptThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornIPCServer)
};
} // namespace vorn::ipc
