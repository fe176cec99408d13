#include "ipc/VornIPCClient.h"
#include "ipc/VornIPCServer.h"

#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace vorn::ipc;

// These use the program's own ports, so they share one lock and never run beside each
// other. Other programs on the machine may hold some of these ports too: the server
// must then take the first one that is free, which is what is checked.
TEST (BridgeLinkRealPorts, TheProgramTakesTheFirstFreePortFrom12000WhereTheBridgeDials)
{
    auto taken = LoopbackSocket::listen (12000);

    if (! taken.isOpen())
        GTEST_SKIP() << "Another program on this machine holds port 12000.";

    int connects = 0;
    VornIPCServer server ([&] { ++connects; }, nullptr, nullptr);

    ASSERT_TRUE (server.start());
    const auto port = server.getPort();
    EXPECT_GT (port, 12000);
    EXPECT_LE (port, 12100);

    // 12001 unless another program holds it; every port skipped is one that is held.
    for (auto skipped = 12001; skipped < port; ++skipped)
        EXPECT_FALSE (LoopbackSocket::listen (skipped).isOpen()) << skipped;

    server.stop();
    EXPECT_EQ (server.getPort(), 0);

    taken.close();
    ASSERT_TRUE (server.start());

    if (server.getPort() != 12000)
        GTEST_SKIP() << "Another program took port 12000 in the meantime.";

    VornIPCClient bridge (nullptr, nullptr, nullptr);
    ASSERT_TRUE (bridge.connect ("127.0.0.1"));
    EXPECT_EQ (bridge.getPort(), 12000);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return connects == 1; }));
}
