#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>

/** One TCP socket on the local host's loopback interface: a listener or a connected
    stream. Both ends of the Bridge link are built on it.

    It does what the framework's StreamingSocket does not: a listener binds 127.0.0.1
    only and can be woken from another thread without dialling itself; accept tells
    whether the peer is a process of the same user; a send never raises SIGPIPE and
    gives up at a deadline; descriptors are not inherited by child processes (the
    web-view helper), so a port is never held open by another program.

    Threading: accept and receive are called by one thread at a time, send by one
    thread at a time (the callers serialise them); shutDown may be called from any
    thread while those wait, and ends their waits at once. close only when no other
    thread uses the socket.
*/
class LoopbackSocket
{
public:
    LoopbackSocket() noexcept = default;
    ~LoopbackSocket();

    LoopbackSocket (LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator= (LoopbackSocket&& other) noexcept;
    LoopbackSocket (const LoopbackSocket&) = delete;
    LoopbackSocket& operator= (const LoopbackSocket&) = delete;

    /** A listener on 127.0.0.1 at the port (0: a free one that the system picks);
        a closed socket when the port cannot be had. */
    static LoopbackSocket listen (int port);

    /** A stream connected to host:port, where host is an IPv4 address text; a closed
        socket when that fails or takes longer than timeoutMs. */
    static LoopbackSocket connect (const juce::String& host, int port, int timeoutMs);

    bool isOpen() const noexcept { return handle >= 0; }

    /** The local port, 0 when closed. */
    int getLocalPort() const noexcept;

    /** Waits for the next peer of a listener; a closed socket after shutDown or on failure. */
    LoopbackSocket accept();

    /** True when the connected peer is on the loopback interface and its socket is
        owned by the user this process runs as. */
    bool isPeerLocalAndOurs() const;

    /** Waits for bytes: the count received (> 0), 0 at the end of the stream (also
        after shutDown), -1 on a failure. */
    int receive (void* buffer, int maxBytes);

    enum class SendResult { sent, timedOut, failed };

    /** Sends all bytes, waiting for room as long as the deadline allows. */
    SendResult send (const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

    /** Ends every wait on the socket (accept, receive, send) and any further traffic;
        the descriptor stays valid until close. Any thread. */
    void shutDown() noexcept;

    void close() noexcept;

private:
    explicit LoopbackSocket (int h) noexcept : handle (h) {}

    int handle = -1;
};
