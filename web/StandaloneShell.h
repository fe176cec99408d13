#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the standalone program's shell offers the editor and the page requests: its
    main window and its audio settings dialog.

    The program registers its one shell for as long as it runs; in a plug-in there is
    none, and callers do nothing then. This is how code below the shell reaches the
    program's own window, instead of guessing which window on the desktop is it.

    Threading: message thread only.
*/
class StandaloneShell
{
public:
    virtual ~StandaloneShell() = default;

    /** The program's main window; nullptr while it is being made and after it has
        gone. */
    virtual juce::DocumentWindow* getMainWindow() = 0;

    /** Opens a new audio settings dialog and returns at once. */
    virtual void showAudioSettingsDialog() = 0;

    //==============================================================================
    /** The registered shell, nullptr when there is none (a plug-in). */
    static StandaloneShell* getInstance();

    /** Registers a shell for its own lifetime; at most one at a time. */
    class Registration
    {
    public:
        explicit Registration (StandaloneShell& shell);
        ~Registration();

        Registration (const Registration&) = delete;
        Registration& operator= (const Registration&) = delete;

    private:
        StandaloneShell& shell;
    };
};
