#include "tests/support/AllocationCounter.h"

#include "tests/support/AudioThreadStandIn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

namespace
{
// Keeps the compiler from pairing an allocation with its release and removing both.
void escape (void* p) { asm volatile ("" : : "g"(p) : "memory"); }
} // namespace

// The no-allocation checks of the audio path pass trivially if an allocation route
// slips past the counter, so each route the standard library may take is counted here.
TEST (AllocationCounter, CountsEveryRouteOfTheMallocFamilyOnce)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    struct Route { const char* name; std::function<void()> allocateAndFree; };

    const Route routes[] = {
        { "malloc", [] { auto* p = std::malloc (24); escape (p); std::free (p); } },
        { "calloc", [] { auto* p = std::calloc (3, 8); escape (p); std::free (p); } },
        { "realloc", [] { auto* p = std::realloc (nullptr, 24); escape (p); std::free (p); } },
        { "aligned_alloc", [] { auto* p = std::aligned_alloc (64, 128); escape (p); std::free (p); } },
        { "posix_memalign", [] { void* p = nullptr; if (posix_memalign (&p, 64, 128) == 0) escape (p); std::free (p); } },
        { "operator new", [] { auto* p = new int (1); escape (p); delete p; } },
        { "aligned operator new", [] { auto* p = ::operator new (256, std::align_val_t (128)); escape (p);
                                       ::operator delete (p, std::align_val_t (128)); } },
    };

    for (const auto& route : routes)
    {
        AllocationCounter::Scope scope;
        route.allocateAndFree();
        EXPECT_EQ (scope.count(), 1) << route.name;
    }
}

TEST (AllocationCounter, CountsOnlyTheScopesThreadAndOnlyWhileItLives)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    AudioThreadStandIn otherThread;
    static constexpr auto allocateOnce = [] { auto* p = std::malloc (16); escape (p); std::free (p); };
    const std::function<void()> allocateTwice = [] { allocateOnce(); allocateOnce(); }; // made out of scope

    AllocationCounter::Scope outer;
    int inner = -1;
    {
        AllocationCounter::Scope scope;
        allocateOnce();
        inner = scope.count();
    }

    otherThread.run (allocateTwice); // a stored capture-less function: copying it allocates nothing
    allocateOnce();

    EXPECT_EQ (inner, 1);
    EXPECT_EQ (outer.count(), 2); // its own two, not the other thread's
}
