#pragma once

#include <juce_core/juce_core.h>

/** The operating system's name as the catalogue page is told it.

    Threading: any thread.
*/
class OperatingSystemName
{
public:
    /** The running system's name: the Windows release where a Windows version is
        known, "Unknown OS" otherwise. */
    static juce::String current();

    /** The release name for a Windows version (major, minor, build), as the system
        itself reports it (not the compatibility-mode value); "Unknown OS" for any
        other version. */
    static juce::String forWindowsVersion (int major, int minor, int build);
};
