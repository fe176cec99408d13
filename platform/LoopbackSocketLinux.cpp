#include "platform/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
int pollOnce (int handle, short events, int timeoutMs) noexcept
{
    pollfd p { handle, events, 0 };

    for (;;)
    {
        const auto result = ::poll (&p, 1, timeoutMs);

        if (result >= 0 || errno != EINTR)
            return result < 0 ? -1 : (result == 0 ? 0 : p.revents);
    }
}

void setNoDelay (int handle) noexcept
{
    const int on = 1;
    ::setsockopt (handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
}

bool setBlocking (int handle, bool blocking) noexcept
{
    const auto flags = ::fcntl (handle, F_GETFL, 0);

    if (flags < 0)
        return false;

    return ::fcntl (handle, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

bool isLoopback (const sockaddr_in& address) noexcept
{
    return (ntohl (address.sin_addr.s_addr) >> 24) == 127;
}

/** An IPv4 endpoint as the kernel writes it in /proc/net/tcp: the address's four
    bytes read as a native 32-bit number, then the port, both in upper-case hex. */
std::string procEntryV4 (const sockaddr_in& a)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%08X:%04X", (unsigned) a.sin_addr.s_addr, (unsigned) ntohs (a.sin_port));
    return text;
}

/** The same endpoint as /proc/net/tcp6 writes it for an IPv4-mapped socket. */
std::string procEntryV4Mapped (const sockaddr_in& a)
{
    const juce::uint32 mappedPrefix = htonl (0x0000ffffu);
    char text[64];
    std::snprintf (text, sizeof (text), "%08X%08X%08X%08X:%04X", 0u, 0u, (unsigned) mappedPrefix,
                   (unsigned) a.sin_addr.s_addr, (unsigned) ntohs (a.sin_port));
    return text;
}

/** The uid column of the table's line whose local end is `local` and remote end is
    `remote`, or -1 when there is none. */
long long findSocketOwner (const char* table, const std::string& local, const std::string& remote)
{
    std::ifstream in (table);
    std::string line;
    std::getline (in, line); // the column titles

    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string slot, localField, remoteField, state, queues, timer, retransmits;
        long long uid = -1;

        if (! (fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> uid))
            continue;

        if (localField == local && remoteField == remote)
            return uid;
    }

    return -1;
}
} // namespace

//==============================================================================
LoopbackSocket::~LoopbackSocket()
{
    close();
}

LoopbackSocket::LoopbackSocket (LoopbackSocket&& other) noexcept
    : handle (other.handle)
{
    other.handle = -1;
}

LoopbackSocket& LoopbackSocket::operator= (LoopbackSocket&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle = other.handle;
        other.handle = -1;
    }

    return *this;
}

LoopbackSocket LoopbackSocket::listen (int port)
{
    if (port < 0 || port > 65535)
        return {};

    LoopbackSocket socket (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));

    if (! socket.isOpen())
        return {};

    // A restarted program gets its port back while old connections of the previous
    // run linger in TIME_WAIT (a Bridge dials one port only). On Linux this never lets
    // two listeners share a port.
    const int on = 1;
    ::setsockopt (socket.handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((juce::uint16) port);

    if (::bind (socket.handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (socket.handle, SOMAXCONN) != 0)
        return {};

    return socket;
}

LoopbackSocket LoopbackSocket::connect (const juce::String& host, int port, int timeoutMs)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((juce::uint16) port);

    if (port <= 0 || port > 65535 || ::inet_pton (AF_INET, host.toRawUTF8(), &address.sin_addr) != 1)
        return {};

    LoopbackSocket socket (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

    if (! socket.isOpen())
        return {};

    if (::connect (socket.handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (errno != EINPROGRESS)
            return {};

        const auto ready = pollOnce (socket.handle, POLLOUT, juce::jmax (0, timeoutMs));
        int error = 0;
        socklen_t length = sizeof (error);

        if (ready <= 0 || ::getsockopt (socket.handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return {};
    }

    // Receives wait; sends never do (they pass MSG_DONTWAIT and poll with a deadline).
    if (! setBlocking (socket.handle, true))
        return {};

    setNoDelay (socket.handle);
    return socket;
}

int LoopbackSocket::getLocalPort() const noexcept
{
    sockaddr_in address {};
    socklen_t length = sizeof (address);

    if (handle < 0 || ::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return 0;

    return ntohs (address.sin_port);
}

LoopbackSocket LoopbackSocket::accept()
{
    for (;;)
    {
        const auto peer = ::accept4 (handle, nullptr, nullptr, SOCK_CLOEXEC);

        if (peer >= 0)
        {
            setNoDelay (peer);
            return LoopbackSocket (peer);
        }

        switch (errno)
        {
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
                continue;

            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Out of descriptors or memory for a moment: try again a little later
                // rather than spin; a shutDown still ends the wait at once.
                if (pollOnce (handle, 0, 100) < 0)
                    return {};

                continue;

            default:
                // Shut down (EINVAL) or closed.
                return {};
        }
    }
}

bool LoopbackSocket::isPeerLocalAndOurs() const
{
    sockaddr_in peer {}, ours {};
    socklen_t peerLength = sizeof (peer), ourLength = sizeof (ours);

    if (handle < 0
        || ::getpeername (handle, reinterpret_cast<sockaddr*> (&peer), &peerLength) != 0
        || ::getsockname (handle, reinterpret_cast<sockaddr*> (&ours), &ourLength) != 0
        || peer.sin_family != AF_INET || ! isLoopback (peer))
        return false;

    // TCP has no peer credentials: the peer's own socket is the line of the kernel's
    // table whose local end is the peer and whose remote end is us; its uid column
    // names the socket's owner. A peer whose socket is gone by now is refused.
    auto owner = findSocketOwner ("/proc/net/tcp", procEntryV4 (peer), procEntryV4 (ours));

    if (owner < 0)
        owner = findSocketOwner ("/proc/net/tcp6", procEntryV4Mapped (peer), procEntryV4Mapped (ours));

    return owner >= 0 && owner == (long long) ::geteuid();
}

int LoopbackSocket::receive (void* buffer, int maxBytes)
{
    for (;;)
    {
        const auto received = ::recv (handle, buffer, (size_t) juce::jmax (0, maxBytes), 0);

        if (received >= 0)
            return (int) received;

        if (errno != EINTR)
            return -1;
    }
}

LoopbackSocket::SendResult LoopbackSocket::send (const void* data, std::size_t size,
                                                 std::chrono::steady_clock::time_point deadline)
{
    auto* next = static_cast<const char*> (data);
    auto left = size;

    while (left > 0)
    {
        const auto sent = ::send (handle, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            next += sent;
            left -= (std::size_t) sent;
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return SendResult::failed;

        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (remaining <= 0)
            return SendResult::timedOut;

        const auto ready = pollOnce (handle, POLLOUT, (int) juce::jmin<long long> (remaining, 60000));

        if (ready < 0 || (ready & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return SendResult::failed;
    }

    return SendResult::sent;
}

void LoopbackSocket::shutDown() noexcept
{
    if (handle >= 0)
        ::shutdown (handle, SHUT_RDWR);
}

void LoopbackSocket::close() noexcept
{
    if (handle >= 0)
        ::close (handle);

    handle = -1;
}
