#include "platform/TimeStretchKit.h"

#include <gtest/gtest.h>

#include <cmath>

// The reserve worker sleeps until the owner hands it work; each hand-over must wake it,
// or resets fall back to the allocating in-place reset for good.
TEST (TimeStretchKit, TheReserveIsPrimedAgainAfterEachHandOver)
{
    for (const auto engine : { TimeStretchKit::Engine::faster, TimeStretchKit::Engine::finer })
    {
        SCOPED_TRACE (engine == TimeStretchKit::Engine::faster ? "faster" : "finer");
        auto kit = TimeStretchKit::create (2, 48000.0, engine);
        ASSERT_NE (kit, nullptr);
        ASSERT_TRUE (kit->waitForReserve (5000)); // primed at the first factors

        // New factors: the ready reserve goes back to the worker.
        float pitch = std::pow (2.0f, 3.0f / 12.0f);
        kit->setFactors (0.8f, pitch, true);
        EXPECT_FALSE (kit->isReserveReady());
        EXPECT_TRUE (kit->waitForReserve (5000));

        // A reset uses the reserve up; the worker primes the next one.
        kit->reset();
        EXPECT_FALSE (kit->isReserveReady());
        EXPECT_TRUE (kit->waitForReserve (5000));

        // A burst of changes while it primes: it ends primed at the last ones.
        for (int i = 1; i <= 40; ++i)
        {
            pitch = std::pow (2.0f, (float) (i % 25 - 12) / 12.0f);
            kit->setFactors (1.0f + 0.01f * (float) i, pitch, true);
        }

        EXPECT_TRUE (kit->waitForReserve (5000));
    }
}
