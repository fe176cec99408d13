#include "processor/LifetimeToken.h"

#include <gtest/gtest.h>

#include <thread>

TEST (LifetimeToken, RevokeRefusesLaterEntries)
{
    LifetimeToken token;
    const auto handle = token.getHandle();

    EXPECT_TRUE (handle.isAlive());
    EXPECT_TRUE ((bool) handle.enter());

    token.revoke();

    EXPECT_FALSE (handle.isAlive());
    EXPECT_FALSE ((bool) handle.enter());
}

TEST (LifetimeToken, AHandleOutlivesItsToken)
{
    LifetimeToken::Handle handle;
    EXPECT_FALSE ((bool) handle.enter());

    {
        LifetimeToken token;
        handle = token.getHandle();
    }

    EXPECT_FALSE ((bool) handle.enter());
}

TEST (LifetimeToken, WaitUntilIdleReturnsOnceEveryScopeIsReleased)
{
    LifetimeToken token;
    auto scope = token.getHandle().enter();
    auto moved = std::move (scope);
    token.revoke();

    // Released on another thread, before or during the wait: either way the wait ends.
    std::thread release ([&] { moved = {}; });
    token.waitUntilIdle();
    release.join();
    EXPECT_FALSE ((bool) moved);
}
