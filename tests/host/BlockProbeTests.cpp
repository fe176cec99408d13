// The validation passes trivially if its probe misses what it looks for, so the probe
// is shown each fault on a block of the test's own, and shown that the counter sees
// allocations made inside a loaded module.

#include "tests/host/BlockProbe.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>

namespace
{
// Keeps the compiler from pairing an allocation with its release and removing both.
void escape (void* p) { asm volatile ("" : : "g"(p) : "memory"); }

// Whether the thread sleeps in the kernel (the state field of its stat line is "S").
bool isSleeping (pid_t thread)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (thread) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto afterName = line.rfind (')');
    return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] == 'S';
}

struct Expected
{
    bool allocates, waits, nonFinite;
};

void runCase (const char* name, const std::function<void (juce::AudioBuffer<float>&)>& fault, Expected expected,
              std::mutex& held, std::atomic<pid_t>& waiter)
{
    SCOPED_TRACE (name);
    AudioThreadStandIn audioThread;
    int block = 0;

    // The faulty block is the third; the others only write silence.
    BlockProbe probe (audioThread, 2, [&] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
    {
        buffer.clear();

        if (block++ == 2)
            fault (buffer);
    });

    // The lock is held through the blocks (a try-lock fails), and let go once the
    // audio thread sleeps on it, not before.
    waiter = 0;
    held.lock();
    auto holding = true;

    const auto findings = probe.run ({ 16, 1, 512, 7 }, 0, [&]
    {
        if (holding && waiter != 0 && isSleeping (waiter))
        {
            held.unlock();
            holding = false;
        }
    });

    if (holding)
        held.unlock();

    // Under a sanitizer that owns malloc, allocations go uncounted.
    const auto countsAllocation = expected.allocates && AllocationCounter::isAvailable();

    EXPECT_EQ (findings.blocks, 4);
    EXPECT_EQ (findings.allocations > 0, countsAllocation) << findings.describe();
    EXPECT_EQ (findings.waits > 0, expected.waits) << findings.describe();
    EXPECT_EQ (findings.nonFiniteBlocks, expected.nonFinite ? 1 : 0) << findings.describe();

    if (countsAllocation || expected.waits || expected.nonFinite)
        EXPECT_NE (findings.firstFault.find ("block 2 of 512 samples"), std::string::npos) << findings.describe();

    EXPECT_EQ (findings.clean(), ! countsAllocation && ! (expected.waits && BlockProbe::waitsCount()) && ! expected.nonFinite)
        << findings.describe();
}

// The entry point and the first two members of the plug-in's struct, written out from
// the interface; the module is reached only through these C types.
using HostCallback = std::intptr_t (*) (void*, std::int32_t, std::int32_t, std::intptr_t, void*, float);
using Dispatcher = std::intptr_t (*) (void*, std::int32_t, std::int32_t, std::intptr_t, void*, float);

struct EffectStart
{
    std::int32_t magic;
    Dispatcher dispatcher;
};

using EntryPoint = EffectStart* (*) (HostCallback);
constexpr std::int32_t versionOpcode = 1, closeOpcode = 1;

// clang's check of function types across calls into a foreign module is off for these.
#if defined(__clang__)
 #define VORN_CALLS_INTO_FOREIGN_MODULE __attribute__ ((no_sanitize ("function")))
#else
 #define VORN_CALLS_INTO_FOREIGN_MODULE
#endif

VORN_CALLS_INTO_FOREIGN_MODULE EffectStart* callEntryPoint (EntryPoint entry, HostCallback host)
{
    return entry (host);
}

VORN_CALLS_INTO_FOREIGN_MODULE void callDispatcher (EffectStart* effect, std::int32_t opcode)
{
    effect->dispatcher (effect, opcode, 0, 0, nullptr, 0.0f);
}
} // namespace

TEST (BlockProbe, SeesAllocationsWaitsAndNonFiniteSamplesButNotFailedTryLocks)
{
    std::mutex held;
    std::atomic<pid_t> waiter { 0 };

    const auto allocate = [] (juce::AudioBuffer<float>&) { auto* p = new float[64]; escape (p); delete[] p; };
    const auto waitForLock = [&] (juce::AudioBuffer<float>&)
    {
        waiter = (pid_t) syscall (SYS_gettid);
        const std::lock_guard<std::mutex> lock (held);
    };
    const auto tryLock = [&] (juce::AudioBuffer<float>&)
    {
        if (held.try_lock())
            held.unlock();
    };
    const auto writeNaN = [] (juce::AudioBuffer<float>& b) { b.setSample (1, 300, std::numeric_limits<float>::quiet_NaN()); };
    const auto writeInfinity = [] (juce::AudioBuffer<float>& b) { b.setSample (0, 511, -std::numeric_limits<float>::infinity()); };
    const auto nothing = [] (juce::AudioBuffer<float>&) {};

    runCase ("clean", nothing, { false, false, false }, held, waiter);
    runCase ("allocates", allocate, { true, false, false }, held, waiter);
    runCase ("waits for a held lock", waitForLock, { false, true, false }, held, waiter);
    runCase ("fails a try-lock", tryLock, { false, false, false }, held, waiter);
    runCase ("writes NaN", writeNaN, { false, false, true }, held, waiter);
    runCase ("writes infinity", writeInfinity, { false, false, true }, held, waiter);
}

// A module's malloc is the test binary's, so the counter sees what the module itself
// allocates: its entry point, which builds the plug-in, is called with nothing of the
// host's own code in between.
TEST (BlockProbe, CountsAllocationsMadeInsideAModule)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    const HostCallback host = [] (void*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t
    {
        return opcode == versionOpcode ? 2400 : 0;
    };

    auto* module = dlopen (VORN_VST2_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<EntryPoint> (dlsym (module, "VSTPluginMain"));
    ASSERT_NE (entry, nullptr);

    EffectStart* effect = nullptr;
    int allocations = 0;
    {
        const AllocationCounter::Scope scope;
        effect = callEntryPoint (entry, host);
        allocations = scope.count();
    }

    ASSERT_NE (effect, nullptr);
    EXPECT_GT (allocations, 0);
    callDispatcher (effect, closeOpcode);
    dlclose (module);
}
