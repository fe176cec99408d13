/*
 * Exercises the audio settings dialog on a live desktop, with a test audio device in place of real
 * hardware. The tests put that device into the window holder's device manager, ask for the dialog
 * from the page or straight from the window, and run the message loop until it is found among the
 * desktop's components. From there they check its size and colours, change the sample rate and
 * listen to what the device captured, or compare the program's idea of the size with the
 * display's. The dialog appears asynchronously, so its pointer may be used only after such a wait.
 */
#include "standalone/AudioSettingsDialog.h"
#include "standalone/DragStrip.h"
#include "tests/standalone/StandaloneFixture.h"
#include "tests/support/DisplayProbe.h"
#include "tests/support/TestAudioDeviceType.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WindowManagerProcess.h"

#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
// Matches on the component's name and skips hidden windows, so null means "not showing now". That
// makes it usable as a wait condition. The caller gets a plain pointer that dangles once the
// dialog closes.
juce::DialogWindow* findDialog (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
            if (dialog->getName() == title && dialog->isShowing())
                return dialog;

    return nullptr;
}

/** The first component below `parent` (at any depth) of that type for which `matches` holds. */
template <typename Type>
Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& matches = [] (Type&) { return true; })
{
    // Depth first: a child is tested before its own descendants, and those before its next
    // sibling. `parent` itself is not tested.
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child); found != nullptr && matches (*found))
            return found;

        if (auto* found = findChild<Type> (*child, matches))
            return found;
    }

    return nullptr;
}

TestAudioDeviceType& useTestDevice (juce::AudioDeviceManager& manager)
{
    auto type = std::make_unique<TestAudioDeviceType>();
    // Taken before the move empties `type`. The manager owns the object from then on, so the
    // reference is good only while the manager keeps it.
    auto& added = *type;
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType (TestAudioDeviceType::typeName, true);
    return added;
}

// Two equal channels of 440 Hz with a peak of 0.5, well above the 0.1 the tests listen for. Two
// seconds hold 880 whole cycles, so a loop joins without a jump.
juce::AudioBuffer<float> sine (double seconds, double rate)
{
    juce::AudioBuffer<float> samples (2, (int) (seconds * rate));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

    return samples;
}
} // namespace

TEST_F (StandaloneWindowTest, ThePageOpensTheProgramsAudioSettingsDialog)
{
    auto& w = openWindow();
    useTestDevice (w.getHolder().deviceManager);
    w.setVisible (true);

    sendFromPage ("Plugin::openAudioSettings");
    EXPECT_EQ (findDialog ("Vorn Audio Settings"), nullptr); // posted, not opened inside the request
    ASSERT_TRUE (runMessageLoopUntil ([] { return findDialog ("Vorn Audio Settings") != nullptr; }));

    // Turns null when the dialog is deleted, which is what the last wait of this test looks for.
    juce::Component::SafePointer<juce::DialogWindow> dialog (findDialog ("Vorn Audio Settings"));
    auto* content = dynamic_cast<AudioSettingsDialog*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);

    // 500 wide and just as high as the selector shows: no feedback row for a processor
    // without inputs. Not resizable, and no drag strip over its first rows.
    auto& selector = content->getDeviceSelector();
    EXPECT_EQ (content->getWidth(), 500);
    EXPECT_EQ (selector.getBounds(), content->getLocalBounds());
    // Guards the comparison above, which would also hold if both had collapsed to no height.
    EXPECT_GT (selector.getHeight(), 100);
    EXPECT_FALSE (dialog->isResizable());
    EXPECT_TRUE (dialog->isUsingNativeTitleBar());
    EXPECT_FALSE (DragStrip::contains (*dialog, { 10.0f, 5.0f }));

    // The program's dark colours: the dialog, what children take as the window
    // colour, the channel lists inside the framework's selector, and the content itself.
    const juce::Colour dialogColour (0xff1f1f1f), contentColour (0xff171717);
    EXPECT_EQ (dialog->getBackgroundColour(), dialogColour);
    EXPECT_EQ (selector.findColour (juce::ResizableWindow::backgroundColourId, true), dialogColour);
    auto* channels = findChild<juce::ListBox> (selector);
    ASSERT_NE (channels, nullptr);
    EXPECT_EQ (channels->findColour (juce::ListBox::backgroundColourId), dialogColour);
    const auto snapshot = content->createComponentSnapshot (content->getLocalBounds());
    // Read from drawn pixels, near the bottom right corner: at a width of 500 this is column 498,
    // one in from the last.
    EXPECT_EQ (snapshot.getPixelAt (content->getWidth() - 2, content->getHeight() - 2), contentColour);

    // Escape closes it, and it goes with its content.
    dialog->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (runMessageLoopUntil ([&dialog] { return dialog == nullptr; }));
}

TEST_F (StandaloneWindowTest, TheProcessorPlaysThroughTheDeviceAndAChangeInTheDialogRestartsIt)
{
    auto& w = openWindow();
    auto& capture = useTestDevice (w.getHolder().deviceManager).getCapture();
    // Once a block has arrived the device is running, so its sample rate can be read.
    ASSERT_TRUE (runMessageLoopUntil ([&capture] { return capture.getNumBlocks() > 0; }));
    const auto firstRate = capture.getSampleRate();
    EXPECT_EQ (processor().getDeviceSampleRate(), firstRate);

    auto player = std::make_unique<SamplePlayer> (sine (2.0, firstRate), firstRate);
    // Looped so that the sound cannot run out while the dialog opens and the device restarts.
    player->setLooping (true);
    processor().swapInPlayer (std::move (player));
    processor().startPlayback (true);

    // Frames captured before this point are left out of the peak, so only sound after the start
    // counts.
    const auto quietUntil = capture.getNumFrames();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return capture.peakFrom (quietUntil) > 0.1f; }));

    // The other sample rate, chosen in the dialog as a user chooses it.
    auto* dialog = findDialog ("Vorn Audio Settings");
    ASSERT_EQ (dialog, nullptr);
    w.showAudioSettingsDialog();
    ASSERT_TRUE (runMessageLoopUntil ([&dialog] { return (dialog = findDialog ("Vorn Audio Settings")) != nullptr; }));

    // Picks whichever rate is not in use: 48000 gives 44100, anything else gives 48000.
    const auto otherRate = firstRate == 48000.0 ? 44100 : 48000;
    // The selector has several combo boxes; the one for sample rates is told apart by its item
    // ids, which are the rates themselves.
    auto* rates = findChild<juce::ComboBox> (*dialog, [otherRate] (juce::ComboBox& box)
    {
        return box.indexOfItemId (otherRate) >= 0;
    });
    ASSERT_NE (rates, nullptr);
    // The synchronous notification runs the box's change handler before this call returns.
    rates->setSelectedId (otherRate, juce::sendNotificationSync);

    // The first start counts as one, so two means exactly one restart.
    ASSERT_TRUE (runMessageLoopUntil ([&capture] { return capture.getNumStarts() == 2; }));
    EXPECT_EQ (capture.getSampleRate(), (double) otherRate);
    EXPECT_EQ (processor().getDeviceSampleRate(), (double) otherRate);

    const auto restartedAt = capture.getNumFrames();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return capture.peakFrom (restartedAt) > 0.1f; }));
    delete dialog;
}

namespace
{
/** The program's window with a window manager on the shared display (which changes
    every window there): the suite runs alone. */
class StandaloneWindowManagerTest : public StandaloneWindowTest
{
protected:
    void SetUp() override
    {
        StandaloneWindowTest::SetUp();

        // A skip in the base class only leaves its own SetUp, so this one has to stop by itself.
        if (IsSkipped())
            return;

        windowManager = std::make_unique<WindowManagerProcess> (std::getenv ("DISPLAY"), probe,
                                                                TestEnvironment::home().getChildFile ("openbox.log").getFullPathName().toStdString());
        ASSERT_TRUE (windowManager->isRunning());
    }

    // The reverse of SetUp: the base class tears down while the window manager is still running.
    void TearDown() override
    {
        StandaloneWindowTest::TearDown();
        windowManager.reset();
    }

    // The window must already be on the desktop, as it has no peer before that. The handle is an X
    // window id carried in a pointer.
    static unsigned long nativeWindowOf (juce::Component& window)
    {
        return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle());
    }

    // Declared before the process that is constructed with it, so it is destroyed after it.
    DisplayProbe probe;
    std::unique_ptr<WindowManagerProcess> windowManager;
};
} // namespace

TEST_F (StandaloneWindowManagerTest, FramedByTheWindowManagerTheDialogShowsAtItsOwnSize)
{
    auto& w = openWindow();
    useTestDevice (w.getHolder().deviceManager);
    w.setVisible (true);

    sendFromPage ("Plugin::openAudioSettings");
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&dialog] { return (dialog = findDialog ("Vorn Audio Settings")) != nullptr; }));
    auto* content = dynamic_cast<AudioSettingsDialog*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);

    // On the display, inside the window manager's frame: 500 wide, as high as its
    // selector, and the program agrees.
    const auto native = nativeWindowOf (*dialog);
    // Asked afresh on every pass of the loop, since framing and resizing happen in another
    // process. Both optionals are checked before the box is read.
    const auto shownAtItsSize = [&]
    {
        const auto box = probe.clientBox (native);
        return probe.frameExtents (native).has_value() && box.has_value() && box->width == 500
            && box->height == content->getDeviceSelector().getHeight() && dialog->getWidth() == 500
            && dialog->getHeight() == box->height;
    };

    EXPECT_TRUE (runMessageLoopUntil (shownAtItsSize)) << dialog->getBounds().toString();
    delete dialog;
}
