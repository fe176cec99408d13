#pragma once

#include "ipc/DeadlineMutex.h"
#include "platform/LoopbackSocket.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

/** One connection of the Bridge link: payloads in and out as frames (FrameReader)
    over a loopback socket, with the connection events delivered on the message thread.

    It stands where the framework's InterprocessConnection would, keeping its frames
    byte for byte, without its faults: a stream that is not frames, a length past the
    bound or an end in the middle of a frame drops the connection and reports it lost
    (the framework's reader just stops, keeping the connection, or allocates what the
    length claims, or delivers a padded partial frame); and a send that the peer does
    not take within the write time-out drops the connection instead of blocking the
    sender. Received payloads wait for the message thread in a bounded queue: when it
    is full the reader stops reading, so a peer that floods the link is slowed down
    by TCP, not buffered without end.

    Each connection made gets exactly one connectionLost, whoever ends it (the peer,
    a fault, a failed send or dropConnection), after its connectionMade and its payloads.

    Threading: connectionMade, connectionLost and payloadReceived run on the message
    thread; sendPayload, dropConnection and isConnected may be called from any thread
    (the callbacks included). A derived class calls shutdownConnection first in its
    destructor, so no callback reaches it half destroyed; destroy it on the message
    thread, never inside one of its own callbacks.
*/
class FramedConnection
{
public:
    struct Options
    {
        /** How long one send may wait for the peer to take its bytes. */
        int writeTimeoutMs = 1000;

        /** Received payloads waiting for the message thread, in bytes, before the
            reader stops reading. */
        std::size_t maxPendingBytes = 4 * 1024 * 1024;
    };

    FramedConnection();
    explicit FramedConnection (Options options);
    virtual ~FramedConnection();

    /** Drops any earlier connection, then connects to host:port (an IPv4 address),
        waiting at most timeoutMs. True when it connected; connectionMade follows.
        Any thread but the callbacks'. */
    bool connectToSocket (const juce::String& host, int port, int timeoutMs);

    /** Takes over a connected socket (an accepted peer) and starts reading;
        connectionMade follows. Any thread. */
    void takeOver (LoopbackSocket socket);

    /** Drops the connection, if any; connectionLost follows. Any thread. */
    void dropConnection();

    /** True from the connection until its end is known here (before connectionLost
        arrives). Any thread. */
    bool isConnected() const noexcept { return connected.load(); }

    /** Sends one payload as one frame. False when not connected, when the payload is
        longer than FrameReader::maxPayloadBytes, or when the send failed or timed out,
        which also drops the connection: a frame cut short leaves the stream unusable.
        Any thread; sends are serialised. */
    bool sendPayload (const void* data, std::size_t size);

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void payloadReceived (const juce::MemoryBlock& payload) = 0;

    /** Stops every callback and drops the connection without notification. */
    void shutdownConnection();

private:
    struct Delivery;

    void startSession (LoopbackSocket newSocket);
    void endSession (juce::uint64 which, bool notify);
    void stopReaderAndClose();
    void readLoop (juce::uint64 which);
    bool enqueue (juce::MemoryBlock&& payload);
    void postLost (juce::uint64 which);
    void post (std::function<void (FramedConnection&)> step);
    void postDrain();
    bool deliverOnePending();

    const Options options;
    std::shared_ptr<Delivery> delivery;

    // Serialises the start and end of sessions; the reader thread never takes it.
    std::mutex lifecycle;

    // One send at a time; the socket is replaced or closed only while holding it too.
    DeadlineMutex writeLock;

    LoopbackSocket socket;
    std::thread reader;
    bool active = false;                       // a session's socket or reader exists (lifecycle)
    std::atomic<juce::uint64> session { 0 };   // changed under lifecycle and writeLock
    std::atomic<bool> connected { false };
    std::atomic<bool> lostPosted { false };

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<juce::MemoryBlock> pending;
    std::size_t pendingBytes = 0;
    bool drainPosted = false;
    bool stopping = false;

    JUCE_DECLARE_NON_COPYABLE (FramedConnection)
};
