#pragma once

#include "ipc/IPCMessage.h"
#include "platform/LoopbackSocket.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

/** A stand-in for whatever dials the Bridge-link server: a Bridge speaking the
    link's frames, or anything else (a browser, a port scanner) writing raw bytes.
    A thread of its own reads what the server sends, cut into frames, and notices
    when the server closes the connection.

    Waits end on the event they wait for; their bound only ends a hang.

    Threading: one test thread drives it; its reader thread is its own.
*/
class BridgePeer
{
public:
    /** Dials 127.0.0.1:port; isConnected() tells whether that worked. With a receive
        buffer size the peer is one that never reads (and sends nothing). */
    explicit BridgePeer (int port, int receiveBufferBytes = 0);
    ~BridgePeer();

    bool isConnected() const noexcept { return socket.isOpen() || silentHandle >= 0; }

    /** The bytes as they are, one frame of the payload, one frame of the message's JSON. */
    bool sendRaw (const void* data, std::size_t size);
    bool sendRaw (const std::string& bytes) { return sendRaw (bytes.data(), bytes.size()); }
    bool sendFrame (const std::string& payload);
    bool sendMessage (const vorn::ipc::IPCMessage& message);

    /** The next message the server sent, or nothing when none came (or it did not decode). */
    std::optional<vorn::ipc::IPCMessage> nextMessage (std::chrono::milliseconds hangBound = std::chrono::seconds (10));

    /** True once the server has closed the connection. */
    bool waitUntilClosed (std::chrono::milliseconds hangBound = std::chrono::seconds (10));

    /** Closes this end. */
    void close();

    /** The frame of a payload, as the link writes it. */
    static std::string frameOf (const std::string& payload);

private:
    void readLoop();

    LoopbackSocket socket;
    int silentHandle = -1;
    std::thread reader;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> payloads;
    bool closedByServer = false;
};
