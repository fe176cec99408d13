#include "ipc/FramedConnection.h"

#include "ipc/FrameReader.h"

#include <vector>

/** What posted steps hold: the connection while it takes callbacks, nothing after.
    The lock is held while a step runs, so a destructor on another thread waits for
    the step to end; on the message thread itself it is re-entered. */
struct FramedConnection::Delivery
{
    std::recursive_mutex lock;
    FramedConnection* owner = nullptr;
};

namespace
{
// Payloads handed to the message thread by one posted step, so a flood of small
// frames cannot keep that thread from everything else.
constexpr int payloadsPerStep = 64;
} // namespace

//==============================================================================
FramedConnection::FramedConnection() : FramedConnection (Options()) {}

FramedConnection::FramedConnection (Options o)
    : options (o), delivery (std::make_shared<Delivery>())
{
    delivery->owner = this;
}

FramedConnection::~FramedConnection()
{
    shutdownConnection();
}

void FramedConnection::shutdownConnection()
{
    {
        const std::lock_guard<std::recursive_mutex> g (delivery->lock);
        delivery->owner = nullptr;
    }

    endSession (session.load(), false);
}

//==============================================================================
bool FramedConnection::connectToSocket (const juce::String& host, int port, int timeoutMs)
{
    dropConnection();

    auto newSocket = LoopbackSocket::connect (host, port, timeoutMs);

    if (! newSocket.isOpen())
        return false;

    startSession (std::move (newSocket));
    return true;
}

void FramedConnection::takeOver (LoopbackSocket newSocket)
{
    if (newSocket.isOpen())
        startSession (std::move (newSocket));
}

void FramedConnection::dropConnection()
{
    endSession (session.load(), true);
}

void FramedConnection::startSession (LoopbackSocket newSocket)
{
    const std::lock_guard<std::mutex> l (lifecycle);

    if (active)
    {
        stopReaderAndClose();
        postLost (session.load());
    }

    juce::uint64 which = 0;

    {
        const std::lock_guard<DeadlineMutex> w (writeLock);
        socket = std::move (newSocket);
        which = ++session;
    }

    {
        const std::lock_guard<std::mutex> q (queueLock);
        stopping = false;
        pending.clear();
        pendingBytes = 0;
    }

    lostPosted = false;
    connected = true;
    active = true;
    post ([] (FramedConnection& c) { c.connectionMade(); });
    reader = std::thread ([this, which] { readLoop (which); });
}

void FramedConnection::endSession (juce::uint64 which, bool notify)
{
    const std::lock_guard<std::mutex> l (lifecycle);

    if (! active || session.load() != which)
        return;

    stopReaderAndClose();
    active = false;

    if (notify)
        postLost (which);
}

void FramedConnection::stopReaderAndClose()
{
    {
        const std::lock_guard<std::mutex> q (queueLock);
        stopping = true;
        pending.clear();
        pendingBytes = 0;
    }

    queueChanged.notify_all();
    connected = false;

    // Ends the reader's wait and any send's; the descriptor stays valid until closed below.
    socket.shutDown();

    if (reader.joinable())
        reader.join();

    const std::lock_guard<DeadlineMutex> w (writeLock);
    socket.close();
}

//==============================================================================
void FramedConnection::readLoop (juce::uint64 which)
{
    juce::Thread::setCurrentThreadName ("Bridge link reader");

    FrameReader frames;
    std::vector<char> buffer (64 * 1024);
    const auto sink = [this] (juce::MemoryBlock&& payload) { return enqueue (std::move (payload)); };

    for (;;)
    {
        const auto received = socket.receive (buffer.data(), (int) buffer.size());

        // The end of the stream, a failure or a shut-down; whatever part of a frame
        // is pending is dropped with the connection.
        if (received <= 0)
            break;

        if (frames.feed (buffer.data(), (std::size_t) received, sink) != FrameReader::Status::ok)
            break;
    }

    connected = false;

    // Tells the peer at once, and makes sends fail instead of waiting for it.
    socket.shutDown();
    postLost (which);
}

bool FramedConnection::enqueue (juce::MemoryBlock&& payload)
{
    std::unique_lock<std::mutex> q (queueLock);
    queueChanged.wait (q, [this] { return stopping || pendingBytes < options.maxPendingBytes; });

    if (stopping)
        return false;

    pendingBytes += payload.getSize();
    pending.push_back (std::move (payload));

    if (! drainPosted)
    {
        drainPosted = true;
        q.unlock();
        postDrain();
    }

    return true;
}

bool FramedConnection::deliverOnePending()
{
    juce::MemoryBlock payload;

    {
        const std::lock_guard<std::mutex> q (queueLock);

        if (pending.empty())
        {
            drainPosted = false;
            return false;
        }

        payload = std::move (pending.front());
        pending.pop_front();
        pendingBytes -= payload.getSize();
    }

    queueChanged.notify_all();
    payloadReceived (payload);
    return true;
}

//==============================================================================
void FramedConnection::postLost (juce::uint64 which)
{
    if (lostPosted.exchange (true))
        return;

    post ([which] (FramedConnection& c)
    {
        // The reader found the end: it has finished, and the socket can go now.
        c.endSession (which, false);
        c.connectionLost();
    });
}

void FramedConnection::post (std::function<void (FramedConnection&)> step)
{
    juce::MessageManager::callAsync ([d = delivery, step = std::move (step)]
    {
        const std::lock_guard<std::recursive_mutex> g (d->lock);

        if (d->owner != nullptr)
            step (*d->owner);
    });
}

void FramedConnection::postDrain()
{
    juce::MessageManager::callAsync ([d = delivery]
    {
        const std::lock_guard<std::recursive_mutex> g (d->lock);

        for (int i = 0; i < payloadsPerStep; ++i)
            if (d->owner == nullptr || ! d->owner->deliverOnePending())
                return;

        // More are waiting: hand them over in a later step.
        if (d->owner != nullptr)
            d->owner->postDrain();
    });
}

//==============================================================================
bool FramedConnection::sendPayload (const void* data, std::size_t size)
{
    if (size > FrameReader::maxPayloadBytes || ! connected.load())
        return false;

    const auto frame = FrameReader::frame (data, size);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (options.writeTimeoutMs);

    std::unique_lock<DeadlineMutex> w (writeLock, std::defer_lock);

    // Another send still waiting for the peer will drop the connection if it times out.
    if (! w.try_lock_until (deadline))
        return false;

    if (! connected.load() || ! socket.isOpen())
        return false;

    const auto which = session.load();
    const auto result = socket.send (frame.getData(), frame.getSize(), deadline);
    w.unlock();

    if (result == LoopbackSocket::SendResult::sent)
        return true;

    endSession (which, true);
    return false;
}
