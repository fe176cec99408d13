#pragma once

#include <juce_core/juce_core.h>

/** Hands a web address to the desktop's default browser.

    The address goes to the system's opener as one argument of a started program, never
    through a shell's command line, so no character of it is interpreted. The opener is
    started detached (its parent exits at once and is reaped here), so no child is left
    behind and the caller does not wait for the browser. It inherits no open file
    descriptor beyond the standard three.

    Threading: any thread.
*/
class BrowserLauncher
{
public:
    /** True when the opener was started; whether it found a browser is not known. */
    static bool openInDefaultBrowser (const juce::String& address);
};
