#include "platform/OperatingSystemName.h"

namespace
{
constexpr const char* unknown = "Unknown OS";
} // namespace

juce::String OperatingSystemName::current()
{
    // This system reports no Windows version.
    return unknown;
}

juce::String OperatingSystemName::forWindowsVersion (int major, int minor, int build)
{
    if (major == 10)
        return build >= 22000 ? "Windows 11" : "Windows 10";

    if (major == 6)
    {
        switch (minor)
        {
            case 3: return "Windows 8.1";
            case 2: return "Windows 8.0";
            case 1: return "Windows 7";
            case 0: return "Windows Vista";
            default: break;
        }
    }

    if (major == 5)
    {
        switch (minor)
        {
            case 1: return "Windows XP";
            case 0: return "Windows 2000";
            default: break;
        }
    }

    return unknown;
}
