#include "ipc/VornIPCServer.h"

#include "tests/support/BridgePeer.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

using namespace vorn::ipc;

namespace
{
/** A server on a free port of its own, recording its three callbacks. */
struct ServerRig
{
    explicit ServerRig (FramedConnection::Options options = {})
        : server ([this] { ++connects; }, [this] { ++losses; },
                  [this] (const IPCMessage& m) { messages.push_back (m); }, { 0, 0 }, options)
    {
        EXPECT_TRUE (server.start());
        port = server.getPort();
    }

    static bool waitFor (const std::function<bool()>& done) { return runMessageLoopUntil (done, 10000); }

    /** Runs everything posted to the message thread so far. */
    static void settle()
    {
        bool reached = false;
        juce::MessageManager::callAsync ([&] { reached = true; });
        runMessageLoopUntil ([&] { return reached; });
    }

    int connects = 0, losses = 0;
    std::vector<IPCMessage> messages;
    VornIPCServer server;
    int port = 0;
};

IPCMessage report (double position)
{
    return buildPlayheadSync ({ position, 120.0, true, false });
}
} // namespace

//==============================================================================
TEST (BridgeLinkServer, HoldsOneBridgeRefusesASecondAndTakesTheNextAfterItLeaves)
{
    ServerRig rig;
    ASSERT_NE (rig.port, 0);

    BridgePeer first (rig.port);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == 1; }));
    EXPECT_TRUE (rig.server.isClientConnected());

    BridgePeer second (rig.port);
    ASSERT_TRUE (second.isConnected()); // the system accepts it; the server closes it
    EXPECT_TRUE (second.waitUntilClosed());

    // The first is untouched, both ways.
    ASSERT_TRUE (first.sendMessage (report (1.0)));
    ASSERT_TRUE (rig.waitFor ([&] { return rig.messages.size() == 1; }));
    EXPECT_EQ (rig.messages[0].type, MessageType::playheadSync);
    EXPECT_TRUE (rig.server.sendKeyParams ({ "D" }));
    const auto received = first.nextMessage();
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (parseKeyParams (received->data).targetKey, "D");
    EXPECT_EQ (rig.connects, 1);
    EXPECT_EQ (rig.losses, 0);

    first.close();
    ASSERT_TRUE (rig.waitFor ([&] { return rig.losses == 1; }));
    EXPECT_FALSE (rig.server.isClientConnected());
    EXPECT_FALSE (rig.server.sendKeyParams ({ "D" }));

    BridgePeer third (rig.port);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == 2; }));
    ASSERT_TRUE (third.sendMessage (report (2.0)));
    EXPECT_TRUE (rig.waitFor ([&] { return rig.messages.size() == 2; }));
}

TEST (BridgeLinkServer, APeerThatSendsNoFramesIsDroppedReportedLostAndTheNextGetsIn)
{
    struct Case { const char* name; std::string bytes; bool peerEndsEarly; };

    std::string twoGiB = BridgePeer::frameOf ("");
    twoGiB[7] = (char) 0x80; // length 0x80000000

    const Case cases[] = {
        { "an HTTP request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false },
        { "a length of 2 GiB", twoGiB, false },
        { "a nesting bomb", BridgePeer::frameOf (std::string (100000, '[')), false },
        { "half a frame, then the end", BridgePeer::frameOf (std::string (100, 'x')).substr (0, 50), true },
    };

    ServerRig rig;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = rig.losses;

        BridgePeer peer (rig.port);
        ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == before + 1; }));
        ASSERT_TRUE (peer.sendRaw (c.bytes));

        if (c.peerEndsEarly)
            peer.close();

        ASSERT_TRUE (rig.waitFor ([&] { return rig.losses == before + 1; }));
        EXPECT_TRUE (peer.waitUntilClosed());

        BridgePeer next (rig.port);
        ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == before + 2; }));
        ASSERT_TRUE (next.sendMessage (report (3.0)));
        ASSERT_TRUE (rig.waitFor ([&] { return ! rig.messages.empty(); }));
        rig.messages.clear();
        next.close();
        ASSERT_TRUE (rig.waitFor ([&] { return rig.losses == before + 2; }));
    }
}

TEST (BridgeLinkServer, MessagesThatDoNotDecodeAreDroppedAndTheConnectionStays)
{
    ServerRig rig;
    BridgePeer peer (rig.port);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == 1; }));

    // Back to back in one write: frames are cut by their lengths.
    ASSERT_TRUE (peer.sendRaw (BridgePeer::frameOf ("not JSON") + BridgePeer::frameOf (report (1.0).toJSON().toStdString())
                               + BridgePeer::frameOf (R"({"type": "Sample_Load", "data": {}})")
                               + BridgePeer::frameOf (R"({"type": "heartbeat", "data": {}})")
                               + BridgePeer::frameOf (report (2.0).toJSON().toStdString())));

    ASSERT_TRUE (rig.waitFor ([&] { return rig.messages.size() == 3; }));
    EXPECT_EQ (rig.messages[0].type, MessageType::playheadSync);
    EXPECT_EQ (rig.messages[1].type, MessageType::heartbeat);
    EXPECT_EQ (parsePlayheadSync (rig.messages[2].data).position, 2.0);
    EXPECT_EQ (rig.losses, 0);
    EXPECT_TRUE (rig.server.isClientConnected());
}

TEST (BridgeLinkServer, StartsOnceStopsOnceAndGoesWithoutCallingBack)
{
    int connects = 0, losses = 0;
    auto server = std::make_unique<VornIPCServer> ([&] { ++connects; }, [&] { ++losses; }, nullptr, PortRange { 0, 0 });

    ASSERT_TRUE (server->start());
    const auto port = server->getPort();
    EXPECT_TRUE (server->start());
    EXPECT_EQ (server->getPort(), port);

    BridgePeer peer (port);
    ASSERT_TRUE (ServerRig::waitFor ([&] { return connects == 1; }));

    EXPECT_TRUE (server->stop());
    EXPECT_FALSE (server->stop());
    EXPECT_FALSE (server->isRunning());
    EXPECT_EQ (server->getPort(), 0);
    EXPECT_TRUE (peer.waitUntilClosed());
    ServerRig::settle();
    EXPECT_EQ (losses, 0);

    // Started again, and destroyed with a Bridge connected: it is dropped, and nothing calls back.
    ASSERT_TRUE (server->start());
    BridgePeer again (server->getPort());
    ASSERT_TRUE (ServerRig::waitFor ([&] { return connects == 2; }));

    server.reset();
    EXPECT_TRUE (again.waitUntilClosed());
    ServerRig::settle();
    EXPECT_EQ (losses, 0);
}

TEST (BridgeLinkServer, ListensOnTheLoopbackInterfaceOnly)
{
    ServerRig rig;
    int tried = 0;

    for (const auto& address : juce::IPAddress::getAllAddresses())
    {
        if (address.isIPv6 || address.toString().startsWith ("127."))
            continue;

        ++tried;
        EXPECT_FALSE (LoopbackSocket::connect (address.toString(), rig.port, 1000).isOpen()) << address.toString();
    }

    if (tried == 0)
        GTEST_SKIP() << "This machine has no address besides the loopback interface's to dial from.";
}

TEST (BridgeLinkServer, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "Running a peer as another user takes root; as a plain user this test cannot start one.";

    ServerRig rig;
    const auto port = rig.port;
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Only system calls from here: the test process has other threads.
        const uid_t nobody = 65534;

        if (::setgid (nobody) != 0 || ::setuid (nobody) != 0)
            ::_exit (10);

        const auto handle = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::connect (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
            ::_exit (11);

        pollfd p { handle, POLLIN, 0 };

        if (::poll (&p, 1, 10000) <= 0)
            ::_exit (12); // never closed: taken as a Bridge

        char byte = 0;
        const auto received = ::recv (handle, &byte, 1, 0);
        ::_exit (received == 0 || (received < 0 && errno == ECONNRESET) ? 0 : 13);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "10: no such user, 11: no connection, 12: kept open, 13: sent to";

    // Our own user's Bridge, arriving after it, is the first the server takes.
    BridgePeer ours (port);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == 1; }));
    ServerRig::settle();
    EXPECT_EQ (rig.connects, 1);
}

TEST (BridgeLinkServer, ASendThePeerDoesNotTakeDropsTheConnectionInsteadOfBlocking)
{
    FramedConnection::Options options;
    options.writeTimeoutMs = 200;
    ServerRig rig (options);

    BridgePeer silent (rig.port, 4096);
    ASSERT_TRUE (silent.isConnected());
    ASSERT_TRUE (rig.waitFor ([&] { return rig.connects == 1; }));

    // About half a megabyte a message; the socket buffers fill within a few.
    FetchMP3sMessage list;

    for (int i = 0; i < 1000; ++i)
        list.files.add ("https://cdn.example/" + juce::String::repeatedString ("s", 500) + juce::String (i));

    int sent = 0;

    while (sent < 100 && rig.server.sendFetchMP3s (list))
        ++sent;

    EXPECT_LT (sent, 100);
    EXPECT_FALSE (rig.server.isClientConnected());
    EXPECT_TRUE (rig.waitFor ([&] { return rig.losses == 1; }));
}
