#include "ipc/VornIPCClient.h"
#include "ipc/VornIPCServer.h"

#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace vorn::ipc;

// These use the program's own ports, so they share one lock and never run beside each other.
TEST (BridgeLinkRealPorts, TheProgramTakesTheFirstFreePortFrom12000WhereTheBridgeDials)
{
    auto taken = LoopbackSocket::listen (12000);

    if (! taken.isOpen())
        GTEST_SKIP() << "Another program on this machine holds port 12000.";

    int connects = 0;
    VornIPCServer server ([&] { ++connects; }, nullptr, nullptr);

    ASSERT_TRUE (server.start());
    EXPECT_EQ (server.getPort(), 12001);
    server.stop();

    taken.close();
    ASSERT_TRUE (server.start());
    EXPECT_EQ (server.getPort(), 12000);

    VornIPCClient bridge (nullptr, nullptr, nullptr);
    ASSERT_TRUE (bridge.connect ("127.0.0.1"));
    EXPECT_EQ (bridge.getPort(), 12000);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return connects == 1; }));
}
