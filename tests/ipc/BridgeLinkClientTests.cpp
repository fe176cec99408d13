#include "ipc/VornIPCClient.h"
#include "ipc/VornIPCServer.h"

#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace vorn::ipc;

namespace
{
bool waitFor (const std::function<bool()>& done) { return runMessageLoopUntil (done, 10000); }

/** A port that nothing listens on: one the system just handed out and took back. */
int closedPort()
{
    auto probe = LoopbackSocket::listen (0);
    return probe.getLocalPort();
}

/** A server recording its callbacks, on the given ports. */
struct Program
{
    explicit Program (PortRange ports = { 0, 0 })
        : server ([this] { ++connects; }, [this] { ++losses; }, [this] (const IPCMessage& m) { messages.push_back (m); }, ports)
    {
        EXPECT_TRUE (server.start());
    }

    int connects = 0, losses = 0;
    std::vector<IPCMessage> messages;
    VornIPCServer server;
};

/** A client recording its callbacks. */
struct Bridge
{
    explicit Bridge (int port)
        : client ([this] { ++connects; }, [this] { ++losses; }, [this] (const IPCMessage& m) { messages.push_back (m); }, port)
    {
    }

    int connects = 0, losses = 0;
    std::vector<IPCMessage> messages;
    VornIPCClient client;
};
} // namespace

//==============================================================================
TEST (BridgeLinkClient, ConnectsAnnouncesItselfAndExchangesMessages)
{
    Program program;
    Bridge bridge (program.server.getPort());

    ASSERT_TRUE (bridge.client.connect ("127.0.0.1"));
    ASSERT_TRUE (waitFor ([&] { return bridge.connects == 1 && program.messages.size() == 1; }));
    EXPECT_EQ (program.messages[0].type, MessageType::status);
    EXPECT_EQ (program.messages[0].data["status"], juce::var ("connected"));
    EXPECT_EQ (program.messages[0].data["message"], juce::var ("Bridge plugin connected"));
    EXPECT_TRUE (bridge.client.connect ("127.0.0.1")); // connected: true at once, no new connection
    EXPECT_TRUE (bridge.client.hasConnectedBefore());

    // The Bridge reports from a thread of its own.
    bool sent = false;
    std::thread reporter ([&] { sent = bridge.client.sendMessage (buildPlayheadSync ({ 1.0, 120.0, true, false })); });
    reporter.join();
    EXPECT_TRUE (sent);
    ASSERT_TRUE (waitFor ([&] { return program.messages.size() == 2; }));

    // What arrives goes through the dispatcher, then to the owner.
    int dispatched = 0;
    bridge.client.getDispatcher().registerHandler (MessageType::keyParams, [&] (const IPCMessage&) { ++dispatched; });
    EXPECT_TRUE (program.server.sendKeyParams ({ "E" }));
    ASSERT_TRUE (waitFor ([&] { return bridge.messages.size() == 1; }));
    EXPECT_EQ (dispatched, 1);
    EXPECT_EQ (parseKeyParams (bridge.messages[0].data).targetKey, "E");

    // A disconnect is seen at once, before its callback arrives.
    bridge.client.disconnect();
    EXPECT_FALSE (bridge.client.isConnectedToServer());
    EXPECT_FALSE (bridge.client.sendMessage (makeMessage (MessageType::heartbeat, {})));
    EXPECT_TRUE (waitFor ([&] { return bridge.losses == 1 && program.losses == 1; }));
}

TEST (BridgeLinkClient, ATickBeforeTheConnectionCallbackKeepsTheFreshConnection)
{
    Program program;
    Bridge bridge (program.server.getPort());
    bridge.client.setAutoReconnect (true, 2000);

    ASSERT_TRUE (bridge.client.connect ("127.0.0.1"));

    // connectionMade is still on its way: neither a tick nor an explicit connect dials again.
    bridge.client.timerCallback();
    EXPECT_TRUE (bridge.client.isConnected());
    EXPECT_TRUE (bridge.client.connect ("127.0.0.1"));

    ASSERT_TRUE (waitFor ([&] { return bridge.connects == 1 && program.messages.size() == 1; }));
    EXPECT_EQ (program.connects, 1);
    EXPECT_EQ (program.losses, 0);
    EXPECT_EQ (bridge.losses, 0);
    EXPECT_TRUE (bridge.client.isConnectedToServer());
}

TEST (BridgeLinkClient, WithoutAnyConnectionItRetriesEvery4sAndPausesAfter1000Failures)
{
    Bridge bridge (closedPort());
    bridge.client.setAutoReconnect (true, 2000);
    EXPECT_EQ (bridge.client.getTimerInterval(), 2000);

    for (int attempt = 1; attempt <= VornIPCClient::maxAttempts; ++attempt)
    {
        bridge.client.timerCallback();
        ASSERT_EQ (bridge.client.getFailedAttempts(), attempt);
        ASSERT_EQ (bridge.client.getTimerInterval(), 4000);
    }

    bridge.client.timerCallback();
    EXPECT_EQ (bridge.client.getFailedAttempts(), 0);
    EXPECT_EQ (bridge.client.getTimerInterval(), 30000);
    EXPECT_TRUE (bridge.client.isAutoReconnecting());

    bridge.client.timerCallback();
    EXPECT_EQ (bridge.client.getFailedAttempts(), 1);
    EXPECT_EQ (bridge.client.getTimerInterval(), 4000);
    EXPECT_TRUE (bridge.messages.empty());
    EXPECT_EQ (bridge.connects, 0);
}

TEST (BridgeLinkClient, AfterALostConnectionItRetriesThenGivesUpUntilAskedAgain)
{
    auto program = std::make_unique<Program>();
    const auto port = program->server.getPort();
    Bridge bridge (port);
    bridge.client.setAutoReconnect (true, 2000);

    ASSERT_TRUE (bridge.client.connect ("127.0.0.1"));
    ASSERT_TRUE (waitFor ([&] { return bridge.connects == 1; }));

    // The program quits: one loss, the first retry after the interval, then every 4 s.
    program.reset();
    ASSERT_TRUE (waitFor ([&] { return bridge.losses == 1; }));
    EXPECT_EQ (bridge.client.getTimerInterval(), 2000);

    for (int attempt = 1; attempt <= VornIPCClient::maxAttempts; ++attempt)
    {
        bridge.client.timerCallback();
        ASSERT_EQ (bridge.client.getTimerInterval(), 4000);
    }

    bridge.client.timerCallback();
    EXPECT_FALSE (bridge.client.isAutoReconnecting());
    EXPECT_FALSE (bridge.client.isTimerRunning());
    EXPECT_EQ (bridge.client.getReconnectInterval(), VornIPCClient::defaultReconnectIntervalMs);
    ASSERT_EQ (bridge.messages.size(), 1u);
    EXPECT_EQ (bridge.messages[0].type, MessageType::status);
    EXPECT_EQ (bridge.messages[0].data["status"], juce::var ("error"));
    EXPECT_EQ (bridge.messages[0].data["message"], juce::var ("Failed to reconnect after maximum attempts"));

    // Only an explicit connect joins again, and it starts counting afresh.
    Program restarted ({ port, port });
    ASSERT_EQ (restarted.server.getPort(), port);
    ASSERT_TRUE (bridge.client.connect ("127.0.0.1"));
    EXPECT_EQ (bridge.client.getFailedAttempts(), 0);
    EXPECT_TRUE (waitFor ([&] { return bridge.connects == 2 && restarted.messages.size() == 1; }));
}
