#pragma once

/** Counts heap allocations (malloc and everything built on it, operator new included)
    made on the calling thread while a Scope is alive. The test binary provides its
    own malloc family for this, forwarding to the C library's.

    Not available under the address or thread sanitizer, which own malloc themselves:
    a test that needs it skips there (GTEST_SKIP() << AllocationCounter::unavailableReason).
*/
class AllocationCounter
{
public:
    static bool isAvailable() noexcept;

    static constexpr const char* unavailableReason =
        "allocation counting is off: the sanitizer's runtime owns malloc (the normal build checks this)";

    class Scope
    {
    public:
        Scope() noexcept;
        ~Scope();

        /** Allocations on this thread since the scope began. */
        int count() const noexcept;

    private:
        int startCount;
        bool wasCounting;
    };
};
