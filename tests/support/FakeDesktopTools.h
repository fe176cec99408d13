#pragma once

#include "tests/support/MessageLoop.h"
#include "tests/support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Puts a recording xdg-open and gdbus first on PATH for the life of the object, and
    gives the process a session-bus address (nothing listens there: the fake gdbus
    answers), so a test that reveals a file never reaches a real desktop. Each call
    appends one line to `log`: the program's name and its arguments, separated by
    tabs. The fake gdbus exits with `busStatus` (0: the file manager answered).

    Threading: the test's thread. */
struct FakeDesktopTools
{
    FakeDesktopTools()
    {
        folder = TestEnvironment::home().getChildFile ("fake-desktop");
        folder.deleteRecursively();
        folder.createDirectory();
        log = folder.getChildFile ("calls.txt");

        for (const auto* name : { "xdg-open", "gdbus" })
        {
            const auto script = folder.getChildFile (name);
            const juce::String status = juce::String (name) == "gdbus"
                                          ? "exit $(cat \"" + folder.getChildFile ("bus-status").getFullPathName() + "\" 2>/dev/null || echo 0)\n"
                                          : "exit 0\n";
            script.replaceWithText ("#!/bin/sh\n"
                                    "line=\"" + juce::String (name) + "\"\n"
                                    "for a in \"$@\"; do line=\"$line\t$a\"; done\n"
                                    "printf '%s\\n' \"$line\" >> \"" + log.getFullPathName() + "\"\n"
                                    + status,
                                    false, false, "\n");
            script.setExecutePermission (true);
        }

        oldPath = environment ("PATH");
        oldBus = environment ("DBUS_SESSION_BUS_ADDRESS");
        oldRuntime = environment ("XDG_RUNTIME_DIR");
        ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        setBusAvailable (true);
    }

    ~FakeDesktopTools()
    {
        ::setenv ("PATH", oldPath.toRawUTF8(), 1);
        restore ("DBUS_SESSION_BUS_ADDRESS", oldBus);
        restore ("XDG_RUNTIME_DIR", oldRuntime);
    }

    static void restore (const char* name, const juce::String& value)
    {
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }

    /** Whether the process sees a session bus at all. */
    void setBusAvailable (bool available)
    {
        if (available)
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder.getChildFile ("no-bus").getFullPathName()).toRawUTF8(), 1);
        else
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");

        ::unsetenv ("XDG_RUNTIME_DIR");
    }

    /** What the fake gdbus answers from now on. */
    void setBusStatus (int status) { folder.getChildFile ("bus-status").replaceWithText (juce::String (status)); }

    juce::StringArray calls() const
    {
        auto lines = juce::StringArray::fromLines (log.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    /** Waits until a call line containing `text` has been logged. */
    bool waitForCall (const juce::String& text, int timeoutMs = 10000) const
    {
        return runMessageLoopUntil ([this, text] { return log.loadFileAsString().contains (text); }, timeoutMs);
    }

    static juce::String environment (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String (value) : juce::String();
    }

    juce::File folder, log;
    juce::String oldPath, oldBus, oldRuntime;
};
