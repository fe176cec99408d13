#pragma once

#include "processor/PluvexAudioProcessor.h"
#include "standalone/MainWindow.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/WebViewTestSupport.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "web/WebGUIComponent.h"
#include "web/WebMessageHandler.h"

#include <gtest/gtest.h>

#include <memory>

/** The program's main window in this process, as the program makes it, over
    settings of the test's own; the processor believes it runs in the program.

    CTest runs each test in a process of its own, and these tests need that: the
    framework's XEmbedComponent (the embedded page's window) answers a resize of the
    embedded window with a posted step that uses it without checking that it still
    exists, so a window closed at the end of one test can leave a step behind that the
    next test's message loop runs on freed memory. */
class StandaloneWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_SKIP_WITHOUT_DISPLAY();

        // The preferences file belongs to the process: every test opens at the first size.
        pluvex::Preferences preferences (PluvexAudioProcessor::getSettingsFile());
        preferences.setValue ("width", 1120);
        preferences.setValue ("height", 720);
    }

    void TearDown() override { closeWindow(); }

    MainWindow& openWindow()
    {
        window = std::make_unique<MainWindow> ("Vorn", &settings);
        return *window;
    }

    void closeWindow() { window.reset(); }

    PluvexAudioProcessor& processor() { return *dynamic_cast<PluvexAudioProcessor*> (window->getAudioProcessor()); }

    PluvexAudioProcessorEditor& editor()
    {
        return *dynamic_cast<PluvexAudioProcessorEditor*> (processor().getActiveEditor());
    }

    /** Sends one page request through the editor's page, as the page's call does. */
    void sendFromPage (const juce::String& eventType)
    {
        const auto json = R"({"eventType": ")" + eventType + R"(", "data": {}})";
        editor().getWebGUIComponent()->getMessageHandler().handleMessage (PageValue::parse (json.toStdString()));
    }

    const ScopedStandaloneProgram standalone;
    juce::PropertySet settings;
    std::unique_ptr<MainWindow> window;
};
