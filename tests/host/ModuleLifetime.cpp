#include "tests/host/ModuleLifetime.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace
{
// The few types of the formats' bare interfaces used here, written out from the
// interfaces themselves; the module is reached only through them.
using Vst2HostCallback = std::intptr_t (*) (void*, std::int32_t, std::int32_t, std::intptr_t, void*, float);
using Vst2Dispatcher = std::intptr_t (*) (void*, std::int32_t, std::int32_t, std::intptr_t, void*, float);

struct Vst2EffectStart
{
    std::int32_t magic;
    Vst2Dispatcher dispatcher;
};

using Vst2EntryPoint = Vst2EffectStart* (*) (Vst2HostCallback);
constexpr std::int32_t vst2HostVersion = 1, vst2Open = 0, vst2Close = 1;

// A VST3 plug-in factory is reached through its table of functions: slot 2 releases
// it, slot 4 counts its classes. (A class declared here with those functions would be
// one the compiler knows has no implementation, and it may call none.)
struct Vst3Factory
{
    void* const* functions;
};

using Vst3Release = std::uint32_t (*) (Vst3Factory*);
using Vst3CountClasses = std::int32_t (*) (Vst3Factory*);
constexpr int vst3ReleaseSlot = 2, vst3CountClassesSlot = 4;

using Vst3ModuleEntry = bool (*) (void*);
using Vst3ModuleExit = bool (*)();
using Vst3GetFactory = Vst3Factory* (*)();

std::intptr_t vst2Host (void*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    return opcode == vst2HostVersion ? 2400 : 0;
}

// clang's check of function types across calls into a foreign module is off for these.
#if defined(__clang__)
 #define VORN_CALLS_INTO_FOREIGN_MODULE __attribute__ ((no_sanitize ("function")))
#else
 #define VORN_CALLS_INTO_FOREIGN_MODULE
#endif

VORN_CALLS_INTO_FOREIGN_MODULE std::string cycleVst2 (void* library)
{
    const auto entry = reinterpret_cast<Vst2EntryPoint> (dlsym (library, "VSTPluginMain"));

    if (entry == nullptr)
        return "no VSTPluginMain";

    auto* effect = entry (vst2Host);

    if (effect == nullptr)
        return "VSTPluginMain made no plug-in";

    effect->dispatcher (effect, vst2Open, 0, 0, nullptr, 0.0f);
    effect->dispatcher (effect, vst2Close, 0, 0, nullptr, 0.0f);
    return {};
}

VORN_CALLS_INTO_FOREIGN_MODULE std::string cycleVst3 (void* library)
{
    const auto enter = reinterpret_cast<Vst3ModuleEntry> (dlsym (library, "ModuleEntry"));
    const auto leave = reinterpret_cast<Vst3ModuleExit> (dlsym (library, "ModuleExit"));
    const auto getFactory = reinterpret_cast<Vst3GetFactory> (dlsym (library, "GetPluginFactory"));

    if (enter == nullptr || leave == nullptr || getFactory == nullptr)
        return "an entry point is missing";

    if (! enter (library))
        return "ModuleEntry failed";

    std::string error;

    if (auto* factory = getFactory(); factory == nullptr)
        error = "no factory";
    else if (reinterpret_cast<Vst3CountClasses> (factory->functions[vst3CountClassesSlot]) (factory) < 1)
        error = "the factory offers no class";
    else
        reinterpret_cast<Vst3Release> (factory->functions[vst3ReleaseSlot]) (factory);

    if (! leave() && error.empty())
        error = "ModuleExit failed";

    return error;
}
} // namespace

juce::File ModuleLifetime::binaryOf (PluginTestHost::Format format, const juce::File& module)
{
    if (format == PluginTestHost::Format::vst2)
        return module;

    return module.getChildFile ("Contents/x86_64-linux").getChildFile (module.getFileNameWithoutExtension() + ".so");
}

bool ModuleLifetime::isMapped (const juce::File& binary)
{
    // The maps name the file itself, not a link to it.
    std::error_code error;
    const auto path = std::filesystem::canonical (binary.getFullPathName().toStdString(), error).string();
    std::ifstream maps ("/proc/self/maps");

    for (std::string line; std::getline (maps, line);)
        if (line.size() >= path.size() && line.compare (line.size() - path.size(), path.size(), path) == 0)
            return true;

    return false;
}

std::string ModuleLifetime::loadAndUnload (PluginTestHost::Format format, const juce::File& binary)
{
    auto* library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return dlerror();

    auto error = ! isMapped (binary) ? std::string ("the loaded binary is not among the process's mappings")
               : format == PluginTestHost::Format::vst2 ? cycleVst2 (library) : cycleVst3 (library);

    if (dlclose (library) != 0 && error.empty())
        error = dlerror();

    return error;
}
