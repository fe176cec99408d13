#pragma once

#include <juce_core/juce_core.h>

/** Finds and starts the desktop program for the Bridge editor's "Open App" button.

    The program is looked for at the folder named by the environment variable
    VORN_INSTALL_PATH, else by the preference "desktop_app_install_path", else at the
    first of the install step's folders (~/.local/lib/vorn, then /usr/local/lib/vorn)
    that holds it; the executable there is "Vorn". Only a regular executable file at
    an absolute path counts as found. It is started detached, in a session of its own,
    by exec of that file with no arguments and no shell, and a failed exec is reported.

    Threading: message thread (the editor's button).
*/
class DesktopAppLauncher
{
public:
    enum class Outcome
    {
        started,
        notFound,
        launchFailed
    };

    static constexpr const char* installPathVariable = "VORN_INSTALL_PATH";
    static constexpr const char* installPathKey = "desktop_app_install_path";
    static constexpr const char* executableName = "Vorn";

    /** Where the executable is expected: the first source that names a folder, or the
        install step's first folder holding the program, or else that first folder.
        Its existence is not tested beyond that. preferredFolder is the preference's value. */
    static juce::File findDesktopAppExecutable (const juce::String& preferredFolder);

    /** A regular executable file at an absolute path. */
    static bool isRunnable (const juce::File& executable);

    /** Starts the executable detached, or says why not. */
    static Outcome launch (const juce::File& executable);

    /** The alerts' texts. */
    static juce::String notFoundMessage (const juce::File& executable);
    static constexpr const char* notFoundTitle = "App Not Found";
    static constexpr const char* launchFailedTitle = "Launch Failed";
    static constexpr const char* launchFailedMessage = "Could not launch the Vorn desktop app. Please try opening it manually.";
};
