/*
 * Starts and ends the desktop program. The constructor says where the settings live, initialise()
 * builds the window from them and then the notice from the window's device manager, and shutdown()
 * takes both down in reverse before it saves. A quit request stores the processor state first and
 * comes round again through a timer while modal dialogs remain to be cancelled.
 */
#include "standalone/StandaloneApplication.h"

#include "standalone/MainWindow.h"
#include "standalone/NoOutputNotice.h"

namespace
{
constexpr int quitRetryMs = 100;
}

StandaloneApplication::StandaloneApplication()
{
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    // Where the framework's own standalone programs keep theirs: "~/.config" on Linux
    // (the user's configuration folder), the per-user application folder elsewhere.
    const auto onLinux = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Linux) != 0;
    options.folderName = onLinux ? "~/.config" : "";
    appProperties.setStorageParameters (options);
}

StandaloneApplication::~StandaloneApplication() = default;

const juce::String StandaloneApplication::getApplicationName()
{
    return juce::CharPointer_UTF8 (JucePlugin_Name);
}

const juce::String StandaloneApplication::getApplicationVersion()
{
    return VORN_VERSION;
}

void StandaloneApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), appProperties.getUserSettings());
    mainWindow->setVisible (true);

    noOutputNotice = std::make_unique<NoOutputNotice> (mainWindow->getHolder().deviceManager, [this]
    {
        if (mainWindow != nullptr)
            mainWindow->showAudioSettingsDialog();
    });
}

void StandaloneApplication::shutdown()
{
    // The notice refers to the device manager inside the window's holder, so it has to go before
    // the window does.
    noOutputNotice = nullptr;
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void StandaloneApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->getHolder().savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        // The delayed call captures nothing and looks the application up again, so it does nothing
        // if the program has ended within the 100 ms.
        juce::Timer::callAfterDelay (quitRetryMs, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }

    quit();
}

// The framework's standalone entry point makes the program's application object here.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApplication();
}
