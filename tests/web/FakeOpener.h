#pragma once

#include "tests/support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Puts a recording xdg-open first on PATH for the life of the object, so a test that
    opens a link never starts a real browser. The opener writes its argument count and
    its arguments, one a line, to `log`. */
struct FakeOpener
{
    FakeOpener()
    {
        folder = TestEnvironment::home().getChildFile ("fake-opener");
        folder.deleteRecursively();
        folder.createDirectory();
        log = folder.getChildFile ("opened.txt");
        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n"
                                "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" + log.getFullPathName() + ".part\"\n"
                                "mv \"" + log.getFullPathName() + ".part\" \"" + log.getFullPathName() + "\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);

        oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
        ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~FakeOpener() { ::setenv ("PATH", oldPath.toRawUTF8(), 1); }

    juce::File folder, log;
    juce::String oldPath;
};
