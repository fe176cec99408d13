#include "processor/LifetimeToken.h"

#include <gtest/gtest.h>

#include <thread>

TEST (LifetimeToken, RevokeRefusesLaterEntriesAndFiresTheStopSignal)
{
    LifetimeToken token;
    const auto handle = token.getHandle();

    EXPECT_TRUE (handle.isAlive());
    EXPECT_TRUE ((bool) handle.enter());

    token.revoke();

    EXPECT_FALSE (handle.isAlive());
    EXPECT_FALSE ((bool) handle.enter());
    EXPECT_TRUE (handle.getStopSignal().isStopRequested());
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

TEST (LifetimeToken, WaitUntilIdleWaitsForScopesAndWorkersWithinItsBound)
{
    LifetimeToken token;
    auto scope = token.getHandle().enter();
    auto worker = std::make_unique<LifetimeToken::Worker> (token.registerWorker());

    token.revoke();

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (token.waitUntilIdle (50));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 40u);

    std::thread release ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        scope = {};
        worker.reset();
    });

    EXPECT_TRUE (token.waitUntilIdle (5000));
    release.join();
}
