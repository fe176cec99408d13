// Drives the built VST2 module through the bare interface, as a host written without
// JUCE would. The few structs and numbers it needs are written out here from the
// interface itself, not taken from the shim the module is built with, so the module's
// answers are checked against what a real host expects.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
namespace vst2
{
using IntPtr = std::intptr_t;

struct Effect;
using HostCallback = IntPtr (*) (Effect*, std::int32_t opcode, std::int32_t index, IntPtr value, void* ptr, float opt);
using Dispatcher = IntPtr (*) (Effect*, std::int32_t opcode, std::int32_t index, IntPtr value, void* ptr, float opt);
using Process = void (*) (Effect*, float** inputs, float** outputs, std::int32_t numSamples);
using SetParameter = void (*) (Effect*, std::int32_t index, float value);
using GetParameter = float (*) (Effect*, std::int32_t index);
using EntryPoint = Effect* (*) (HostCallback);

// The plug-in's struct up to the last member a host reads.
struct Effect
{
    std::int32_t magic;
    Dispatcher dispatcher;
    Process process;
    SetParameter setParameter;
    GetParameter getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;
    IntPtr reserved1;
    IntPtr reserved2;
    std::int32_t initialDelay;
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueId;
    std::int32_t version;
    Process processReplacing;
    void* processDoubleReplacing;
};

// A pin's properties up to the short label; the interface reserves more after it, but
// a plug-in writes nothing there and hosts built on free headers allocate only this.
struct PinProperties
{
    char label[64];
    std::int32_t flags;
    std::int32_t arrangementType;
    char shortLabel[8];
};

struct TimeInfo
{
    double samplePos, sampleRate, nanoSeconds, ppqPos, tempo, barStartPos, cycleStartPos, cycleEndPos;
    std::int32_t timeSigNumerator, timeSigDenominator, smpteOffset, smpteFrameRate, samplesToNextClock, flags;
};

static_assert (sizeof (PinProperties) == 80);
static_assert (sizeof (TimeInfo) == 88);

constexpr std::int32_t magic = 0x56737450; // "VstP"

enum PluginOpcode : std::int32_t
{
    effOpen = 0,
    effClose = 1,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effGetOutputProperties = 34,
    effSetBypass = 44,
    effCanDo = 51
};

enum HostOpcode : std::int32_t
{
    audioMasterVersion = 1,
    audioMasterGetTime = 7
};

constexpr std::int32_t pinIsActive = 1 << 0;
constexpr std::int32_t pinIsStereo = 1 << 1;
constexpr std::int32_t pinUseSpeaker = 1 << 2;
constexpr std::int32_t speakerArrStereo = 1;

constexpr std::int32_t transportPlaying = 1 << 1;
constexpr std::int32_t ppqPosValid = 1 << 9;
constexpr std::int32_t tempoValid = 1 << 10;
constexpr std::int32_t timeSigValid = 1 << 13;
constexpr std::int32_t smpteValid = 1 << 14;
constexpr std::int32_t smpte25fps = 1;
} // namespace vst2

// This host reaches the module only through the interface's C types, declared here, so
// every call into it goes through a function type other than the one the module's own
// code declares. That is what a foreign host does, and what this test is for; clang's
// check of function types across such calls is switched off for these few calls only.
#if defined(__clang__)
 #define VORN_CALLS_INTO_FOREIGN_MODULE __attribute__ ((no_sanitize ("function")))
#else
 #define VORN_CALLS_INTO_FOREIGN_MODULE
#endif

// What the host answers the plug-in; the plug-in may call back from any thread.
std::atomic<vst2::TimeInfo*> hostTimeInfo { nullptr };

vst2::IntPtr hostCallback (vst2::Effect*, std::int32_t opcode, std::int32_t, vst2::IntPtr, void*, float)
{
    switch (opcode)
    {
        case vst2::audioMasterVersion: return 2400;
        case vst2::audioMasterGetTime: return reinterpret_cast<vst2::IntPtr> (hostTimeInfo.load());
        default: return 0;
    }
}

//==============================================================================
class RawVst2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = dlopen (VORN_VST2_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();

        auto entryPoint = reinterpret_cast<vst2::EntryPoint> (dlsym (module, "VSTPluginMain"));
        ASSERT_NE (entryPoint, nullptr);

        effect = instantiate (entryPoint);
        ASSERT_NE (effect, nullptr);
        ASSERT_EQ (effect->magic, vst2::magic);
        dispatch (vst2::effOpen);
    }

    void TearDown() override
    {
        // Closing deletes the instance; the module must then unload cleanly.
        if (effect != nullptr)
        {
            dispatch (vst2::effClose);
        }

        if (module != nullptr)
        {
            EXPECT_EQ (dlclose (module), 0) << dlerror();
        }

        hostTimeInfo = nullptr;
    }

    VORN_CALLS_INTO_FOREIGN_MODULE static vst2::Effect* instantiate (vst2::EntryPoint entryPoint)
    {
        return entryPoint (&hostCallback);
    }

    VORN_CALLS_INTO_FOREIGN_MODULE
    vst2::IntPtr dispatch (std::int32_t opcode, std::int32_t index = 0, vst2::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    VORN_CALLS_INTO_FOREIGN_MODULE float getParameter (std::int32_t index)
    {
        return effect->getParameter (effect, index);
    }

    VORN_CALLS_INTO_FOREIGN_MODULE void process (float** outputs, std::int32_t numSamples)
    {
        effect->processReplacing (effect, nullptr, outputs, numSamples);
    }

    std::string parameterName (int index)
    {
        std::array<char, 256> name {};
        dispatch (vst2::effGetParamName, index, 0, name.data());
        return name.data();
    }

    void* module = nullptr;
    vst2::Effect* effect = nullptr;
};

TEST_F (RawVst2Host, OutputPinsDescribeOneStereoPairInsideTheHostsStruct)
{
    EXPECT_EQ (effect->numInputs, 0);
    ASSERT_EQ (effect->numOutputs, 2);

    // The pin struct is followed by bytes the host owns; the plug-in must leave them alone.
    struct GuardedPin
    {
        vst2::PinProperties pin;
        std::array<unsigned char, 48> guard;
    };

    constexpr unsigned char guardByte = 0xa5;

    for (const auto index : { 0, 1 })
    {
        SCOPED_TRACE ("pin " + std::to_string (index));

        GuardedPin guarded;
        std::memset (&guarded, guardByte, sizeof (guarded));

        ASSERT_EQ (dispatch (vst2::effGetOutputProperties, index, 0, &guarded.pin), 1);

        for (const auto byte : guarded.guard)
            ASSERT_EQ (byte, guardByte) << "written past the short label";

        const auto& pin = guarded.pin;
        EXPECT_LT (strnlen (pin.label, sizeof (pin.label)), sizeof (pin.label));
        EXPECT_LT (strnlen (pin.shortLabel, sizeof (pin.shortLabel)), sizeof (pin.shortLabel));
        EXPECT_GT (strnlen (pin.label, sizeof (pin.label)), 0u);

        EXPECT_NE (pin.flags & vst2::pinIsActive, 0);
        EXPECT_NE (pin.flags & vst2::pinUseSpeaker, 0);
        EXPECT_EQ (pin.arrangementType, vst2::speakerArrStereo);

        // The stereo flag marks the first pin of a pair, so hosts pair 0 and 1.
        EXPECT_EQ ((pin.flags & vst2::pinIsStereo) != 0, index == 0);
    }

    vst2::PinProperties beyondTheLast {};
    EXPECT_EQ (dispatch (vst2::effGetOutputProperties, 2, 0, &beyondTheLast), 0);
}

TEST_F (RawVst2Host, HostBypassReachesTheBypassParameter)
{
    constexpr int hostBypassIndex = 1;
    ASSERT_EQ (parameterName (hostBypassIndex), "Host Bypass");

    char canDoBypass[] = "bypass";
    EXPECT_EQ (dispatch (vst2::effCanDo, 0, 0, canDoBypass), 1);

    for (const auto bypassed : { 1, 0 })
    {
        EXPECT_EQ (dispatch (vst2::effSetBypass, 0, bypassed), 1);
        EXPECT_EQ (getParameter (hostBypassIndex), (float) bypassed);
    }
}

TEST_F (RawVst2Host, BlocksReadTheHostsTimeInfoWithinItsSize)
{
    // The time info ends where an inaccessible page begins: reading past it crashes.
    const auto pageSize = (size_t) sysconf (_SC_PAGESIZE);
    auto* pages = static_cast<unsigned char*> (mmap (nullptr, 2 * pageSize, PROT_READ | PROT_WRITE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (pages, MAP_FAILED);
    ASSERT_EQ (mprotect (pages + pageSize, pageSize, PROT_NONE), 0);

    auto* timeInfo = new (pages + pageSize - sizeof (vst2::TimeInfo)) vst2::TimeInfo {};
    timeInfo->sampleRate = 44100.0;
    timeInfo->tempo = 120.0;
    timeInfo->timeSigNumerator = 4;
    timeInfo->timeSigDenominator = 4;
    timeInfo->smpteFrameRate = vst2::smpte25fps;
    timeInfo->flags = vst2::transportPlaying | vst2::ppqPosValid | vst2::tempoValid | vst2::timeSigValid | vst2::smpteValid;
    hostTimeInfo = timeInfo;

    constexpr int blockSize = 256;
    dispatch (vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch (vst2::effSetBlockSize, 0, blockSize);
    dispatch (vst2::effMainsChanged, 0, 1);

    std::vector<float> left (blockSize, 0.5f), right (blockSize, 0.5f);
    std::array<float*, 2> outputs { left.data(), right.data() };

    for (int block = 0; block < 4; ++block)
    {
        process (outputs.data(), blockSize);
        timeInfo->samplePos += blockSize;
    }

    dispatch (vst2::effMainsChanged, 0, 0);
    hostTimeInfo = nullptr;
    EXPECT_EQ (munmap (pages, 2 * pageSize), 0);
}
} // namespace
