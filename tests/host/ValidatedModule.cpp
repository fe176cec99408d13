#include "tests/host/ValidatedModule.h"

#include <ostream>

const std::vector<ValidatedModule>& validatedModules()
{
    using Format = PluginTestHost::Format;
    using Editor = ValidatedModule::Editor;
    using Sample = ValidatedModule::Sample;

    // A product's module is one line; its path comes from the build (cmake/Tests.cmake).
    // A Bridge module's name starts with "VornBridge_": those tests take the lock of the
    // Bridge link's real port, which the module dials (cmake/Tests.cmake).
    static const std::vector<ValidatedModule> modules {
        { "Vorn_VST3", Format::vst3, VORN_VST3_PATH, Editor::webPage, Sample::cataloguePage },
        { "Vorn_VST2", Format::vst2, VORN_VST2_PATH, Editor::webPage, Sample::cataloguePage },
        { "VornBridge_VST3", Format::vst3, VORN_BRIDGE_VST3_PATH, Editor::plainComponent, Sample::none },
        { "VornBridge_VST2", Format::vst2, VORN_BRIDGE_VST2_PATH, Editor::plainComponent, Sample::none },
    };

    return modules;
}

void PrintTo (const ValidatedModule& module, std::ostream* os)
{
    *os << module.name;
}
