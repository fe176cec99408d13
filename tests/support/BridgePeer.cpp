#include "tests/support/BridgePeer.h"

#include "ipc/FrameReader.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

BridgePeer::BridgePeer (int port, int receiveBufferBytes)
{
    if (receiveBufferBytes > 0)
    {
        // A small receive buffer must be set before the connection exists; this path
        // builds the socket by hand for the tests of a peer that stops reading.
        const auto handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((juce::uint16) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::connect (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
            silentHandle = handle;
        else
            ::close (handle);

        return; // this peer never reads
    }

    socket = LoopbackSocket::connect ("127.0.0.1", port, 3000);

    if (socket.isOpen())
        reader = std::thread ([this] { readLoop(); });
}

BridgePeer::~BridgePeer()
{
    close();
}

void BridgePeer::close()
{
    if (silentHandle >= 0)
        ::close (silentHandle);

    silentHandle = -1;
    socket.shutDown();

    if (reader.joinable())
        reader.join();

    socket.close();
}

bool BridgePeer::sendRaw (const void* data, std::size_t size)
{
    return socket.send (data, size, std::chrono::steady_clock::now() + std::chrono::seconds (10))
           == LoopbackSocket::SendResult::sent;
}

std::string BridgePeer::frameOf (const std::string& payload)
{
    std::string frame (8, '\0');
    const juce::uint32 words[] = { FrameReader::headerNumber, (juce::uint32) payload.size() };

    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            frame[(std::size_t) (w * 4 + i)] = (char) (words[w] >> (8 * i));

    return frame + payload;
}

bool BridgePeer::sendFrame (const std::string& payload)
{
    return sendRaw (frameOf (payload));
}

bool BridgePeer::sendMessage (const vorn::ipc::IPCMessage& message)
{
    return sendFrame (message.toJSON().toStdString());
}

std::optional<vorn::ipc::IPCMessage> BridgePeer::nextMessage (std::chrono::milliseconds hangBound)
{
    std::unique_lock<std::mutex> l (lock);

    if (! changed.wait_for (l, hangBound, [this] { return ! payloads.empty() || closedByServer; }) || payloads.empty())
        return std::nullopt;

    const auto payload = std::move (payloads.front());
    payloads.pop_front();
    l.unlock();

    try
    {
        return vorn::ipc::IPCMessage::fromUTF8 (payload.data(), payload.size());
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

bool BridgePeer::waitUntilClosed (std::chrono::milliseconds hangBound)
{
    std::unique_lock<std::mutex> l (lock);
    return changed.wait_for (l, hangBound, [this] { return closedByServer; });
}

void BridgePeer::readLoop()
{
    FrameReader frames;
    std::vector<char> buffer (64 * 1024);

    for (;;)
    {
        const auto received = socket.receive (buffer.data(), (int) buffer.size());

        if (received <= 0)
            break;

        const auto status = frames.feed (buffer.data(), (std::size_t) received, [this] (juce::MemoryBlock&& payload)
        {
            {
                const std::lock_guard<std::mutex> l (lock);
                payloads.emplace_back (static_cast<const char*> (payload.getData()), payload.getSize());
            }

            changed.notify_all();
            return true;
        });

        if (status != FrameReader::Status::ok)
            break;
    }

    {
        const std::lock_guard<std::mutex> l (lock);
        closedByServer = true;
    }

    changed.notify_all();
}
