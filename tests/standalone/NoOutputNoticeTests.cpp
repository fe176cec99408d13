#include "standalone/NoOutputNotice.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestAudioDeviceType.h"
#include "tests/support/WebViewTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
/** Records the messages instead of showing them. */
struct RecordedMessages
{
    NoOutputNotice::ShowMessage show()
    {
        return [this] (const juce::String& title, const juce::String& message, std::function<void (bool)> answered)
        {
            titles.add (title);
            messages.add (message);
            answer = std::move (answered);
        };
    }

    juce::StringArray titles, messages;
    std::function<void (bool)> answer;
};

/** Runs what was posted before this call. */
bool runPostedSteps()
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return runMessageLoopUntil ([done] { return *done; });
}
} // namespace

TEST (NoOutputNotice, SaysOnceThatNothingCanBeHeardAndOffersTheSettings)
{
    juce::AudioDeviceManager manager; // no device at all, as on a machine without a sound card
    RecordedMessages recorded;
    int settingsOpened = 0;

    NoOutputNotice notice (manager, [&settingsOpened] { ++settingsOpened; }, recorded.show());
    EXPECT_TRUE (recorded.titles.isEmpty()); // not from inside the program's start-up
    ASSERT_TRUE (runPostedSteps());

    ASSERT_EQ (recorded.titles, juce::StringArray ({ "No audio output" }));
    EXPECT_TRUE (recorded.messages[0].contains ("nothing you play will be heard"));
    EXPECT_TRUE (recorded.messages[0].contains ("audio settings"));

    manager.sendSynchronousChangeMessage();
    EXPECT_EQ (recorded.titles.size(), 1);

    recorded.answer (true);
    EXPECT_EQ (settingsOpened, 1);
}

TEST (NoOutputNotice, SaysNothingWhileAnOutputPlaysAndSpeaksUpWhenItGoes)
{
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<TestAudioDeviceType>());
    manager.setCurrentAudioDeviceType (TestAudioDeviceType::typeName, true);
    ASSERT_TRUE (NoOutputNotice::hasUsableOutput (manager));

    RecordedMessages recorded;
    NoOutputNotice notice (manager, {}, recorded.show());
    ASSERT_TRUE (runPostedSteps());
    EXPECT_TRUE (recorded.titles.isEmpty());

    manager.closeAudioDevice();
    ASSERT_TRUE (runMessageLoopUntil ([&recorded] { return recorded.titles.size() == 1; }));
    recorded.answer (false);
}

TEST (NoOutputNotice, TheMessageIsAnAlertWithTheSettingsAsItsFirstChoice)
{
    VORN_SKIP_WITHOUT_DISPLAY();

    std::optional<bool> answer;
    NoOutputNotice::showAlertWindow (NoOutputNotice::title(), NoOutputNotice::message(), [&answer] (bool open) { answer = open; });

    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&alert]
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* a = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); a != nullptr && a->getName() == "No audio output")
                alert = a;

        return alert != nullptr;
    }));

    juce::StringArray buttons;
    juce::Button* settings = nullptr;

    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            buttons.add (button->getButtonText());

            if (button->getButtonText() == "Audio Settings...")
                settings = button;
        }

    EXPECT_EQ (buttons, juce::StringArray ({ "Audio Settings...", "Not Now" }));
    ASSERT_NE (settings, nullptr);
    settings->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&answer] { return answer.has_value(); }));
    EXPECT_TRUE (*answer);
}
