#include "platform/OperatingSystemName.h"

#include <gtest/gtest.h>

TEST (OperatingSystemName, WindowsReleasesByVersion)
{
    struct Case { int major, minor, build; const char* name; };
    const Case cases[] = {
        { 10, 0, 22000, "Windows 11" }, { 10, 0, 21999, "Windows 10" }, { 6, 3, 9600, "Windows 8.1" },
        { 6, 2, 9200, "Windows 8.0" },  { 6, 1, 7601, "Windows 7" },    { 6, 0, 6002, "Windows Vista" },
        { 5, 1, 2600, "Windows XP" },   { 5, 0, 2195, "Windows 2000" }, { 6, 4, 0, "Unknown OS" },
        { 11, 0, 30000, "Unknown OS" }, { 0, 0, 0, "Unknown OS" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (OperatingSystemName::forWindowsVersion (c.major, c.minor, c.build), c.name) << c.major << "." << c.minor;

    // This system reports no Windows version.
    EXPECT_EQ (OperatingSystemName::current(), "Unknown OS");
}
