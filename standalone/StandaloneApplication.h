#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class MainWindow;
class NoOutputNotice;

/** The desktop program: its name and version are the product's, its settings
    (window position, audio device set-up) live in the framework's properties file
    "<product>.settings" where the framework's standalone programs keep it (on Linux
    the user's "~/.config"), and it owns the main window.

    Shut-down order: the window goes first (it stores its position; its holder then
    deletes the processor and stores the device state), then the settings are saved.

    Threading: message thread only.
*/
class StandaloneApplication : public juce::JUCEApplication
{
public:
    StandaloneApplication();
    ~StandaloneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    /** The processor state goes to the settings first. Modal dialogs still open are
        cancelled and the quit asked for again a little later, so they can finish. */
    void systemRequestedQuit() override;

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<NoOutputNotice> noOutputNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneApplication)
};
