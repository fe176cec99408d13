#pragma once

#include "tests/support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdlib>

/** Switches the process to a locale whose decimal separator is a comma (German), as a
    host program may do, and back to "C" when it goes. The locale is compiled into the
    test's home folder, so nothing outside it changes.

    Threading: the test's thread; nothing else may run locale-dependent code meanwhile.
*/
class CommaLocale
{
public:
    CommaLocale()
    {
        const auto folder = TestEnvironment::home().getChildFile ("locales");
        folder.createDirectory();

        const auto compiled = folder.getChildFile ("de_DE.UTF-8");

        if (! compiled.isDirectory())
        {
            juce::ChildProcess localedef;

            if (localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", compiled.getFullPathName() }))
                localedef.readAllProcessOutput(); // it reports warnings with a non-zero exit; the folder tells
        }

        if (! compiled.isDirectory())
            return;

        setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
        active = std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr;
    }

    ~CommaLocale()
    {
        std::setlocale (LC_ALL, "C");
        unsetenv ("LOCPATH");
    }

    /** False when the locale could not be made (no localedef or no German locale data). */
    bool isActive() const noexcept { return active; }

private:
    bool active = false;
};
