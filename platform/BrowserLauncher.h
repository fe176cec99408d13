#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Hands a web address, a file or a folder to the desktop's opener, and starts other
    desktop helpers the same way.

    Everything goes to the started programs as separate arguments, never through a
    shell's command line, so no character of an address or a path is interpreted.
    The programs are started detached (their parent exits at once and is reaped here),
    so no child is left behind and the caller waits neither for them nor for the
    desktop. They inherit no open file descriptor beyond the standard three.

    Threading: any thread.
*/
class BrowserLauncher
{
public:
    /** True when the opener was started; whether it found a browser is not known. */
    static bool openInDefaultBrowser (const juce::String& address);

    /** Runs the commands (program and arguments each) one after another, detached,
        until one of them exits with status 0; the last one is not waited for. True
        when the detached runner was started. */
    static bool startFirstThatWorks (const std::vector<juce::StringArray>& commands);

    /** The desktop's opener program. */
    static constexpr const char* opener = "xdg-open";
};
