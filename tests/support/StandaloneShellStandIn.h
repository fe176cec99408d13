#pragma once

#include "web/StandaloneShell.h"

/** The standalone program's shell as the code below it sees it, for tests without the
    program: its main window is the test's, and opening the audio settings is counted.
    Registered for its lifetime.

    Threading: message thread only.
*/
class StandaloneShellStandIn : public StandaloneShell
{
public:
    explicit StandaloneShellStandIn (juce::DocumentWindow* window = nullptr) : mainWindow (window) {}

    juce::DocumentWindow* getMainWindow() override { return mainWindow; }
    void showAudioSettingsDialog() override { ++audioSettingsOpened; }

    juce::DocumentWindow* mainWindow;
    int audioSettingsOpened = 0;

private:
    StandaloneShell::Registration registration { *this };
};
