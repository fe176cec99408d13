/*
 * Checks the editor on a real processor: the size it opens at, how zoom, limits and display
 * restrict that size, and which events reach the web page. A test opens an editor through the
 * fixture, drives it by way of the processor, parameterChanged() or timerCallback(), and compares
 * the events that RecordingPage has collected. Delays are tested on a manual clock, and changes
 * from other threads on real ones. The preferences are shared by the whole process, so a test that
 * depends on a stored value has to set it before the editor opens.
 */
#include "web/PluvexAudioProcessorEditor.h"

#include "processor/PluvexAudioProcessor.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/StandaloneShellStandIn.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioThreadStandIn.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingPage.h"
#include "tests/support/WebViewTestSupport.h"
#include "web/WebGUIComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using webview_test::runUntil;

namespace
{
using Display = PluvexAudioProcessorEditor::MainDisplay;

// A 96-dpi 1920 × 1080 main display whose user area leaves room for a panel.
const Display fullHD { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 }, 96.0 };

std::unique_ptr<PluvexAudioProcessor> makeProcessor (bool standalone)
{
    if (! standalone)
        return std::make_unique<PluvexAudioProcessor>();

    return makeStandaloneProcessor<PluvexAudioProcessor>();
}

// The editor is built on the processor and sends its events to the page, so it must be gone before
// either of them; TearDown() sees to that before the members are destroyed.
class EditorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Goes first, because closing reports the editor to the processor, which must still be
        // alive.
        closeEditor();
        processor.reset();
    }

    // Makes a processor only if there is none yet, so standalone has no effect once a test has set
    // one itself. Call closeEditor() before opening again: the assignment below would build the
    // new editor first and then destroy the old one without telling the processor.
    PluvexAudioProcessorEditor& openEditor (std::optional<Display> display = fullHD, bool standalone = false)
    {
        if (processor == nullptr)
            processor = makeProcessor (standalone);

        // The display is captured by value, since the editor may ask for it after this call has
        // returned.
        editor = std::make_unique<PluvexAudioProcessorEditor> (*processor, [display] { return display; });
        // Attached after the constructor has run, so what the editor reports while it is being
        // built, such as the opening tempo, is not recorded.
        editor->setEventTargetForTesting (&page);
        return *editor;
    }

    // Does nothing without an editor, so a test may close its own and leave TearDown() to call
    // this again. The processor is told while the pointer is still valid.
    void closeEditor()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
    }

    // Takes vars instead of ints so that a test can also store a void value, which counts as
    // nothing stored.
    void storeSize (const juce::var& width, const juce::var& height)
    {
        auto& preferences = processor->getPreferences();
        preferences.setValue ("width", width);
        preferences.setValue ("height", height);
    }

    /** Installs a silent mono player of the given length at 44.1 kHz. */
    SamplePlayer& loadSample (double seconds, bool looping = false)
    {
        // 0.15 s becomes 6615 samples. Rounding keeps a product that lands just below a whole
        // number from losing a sample.
        juce::AudioBuffer<float> samples (1, (int) std::lround (seconds * 44100.0));
        samples.clear();
        auto player = std::make_unique<SamplePlayer> (std::move (samples), 44100.0);
        player->setLooping (looping);
        // Taken before the pointer is moved into the processor, as player can't be used to reach
        // the object afterwards.
        auto& installed = *player;
        processor->swapInPlayer (std::move (player));
        return installed;
    }

    /** Plays the whole sample through, as block processing would. */
    void playToEnd (SamplePlayer& player)
    {
        // The 512 extra samples make a single read run past the end: a sample of 0.5 s has 22050
        // samples and is read with a block of 22562.
        juce::AudioBuffer<float> block (1, player.getNumSamples() + 512);
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        player.readNextBlock (block);
    }

    juce::StringArray eventTypes() const
    {
        juce::StringArray types;

        for (auto& e : page.events)
            types.add (e.eventType);

        return types;
    }

    std::unique_ptr<PluvexAudioProcessor> processor;
    std::unique_ptr<PluvexAudioProcessorEditor> editor;
    RecordingPage page;
};
} // namespace

//==============================================================================
TEST_F (EditorTest, APlugInEditorRestoresItsSizeWithinTheDisplayAndTheLimits)
{
    struct Case
    {
        int storedWidth, storedHeight;
        int width, height;
    };

    // On the 1920 × 1080 display the scale runs from 0.65 to about 1.48.
    const Case cases[] = {
        { 3000, 1350, 1920, 1040 }, // the user area caps both
        { 500, 500, 980, 500 },     // never narrower than 980
        { 1300, 800, 1300, 800 },
    };

    processor = makeProcessor (false);

    for (auto c : cases)
    {
        SCOPED_TRACE (juce::String (c.storedWidth) + " x " + juce::String (c.storedHeight));
        storeSize (c.storedWidth, c.storedHeight);
        auto& e = openEditor();

        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        EXPECT_NEAR (e.getDisplayScale(), 0.7906, 1.0e-4);
        EXPECT_FLOAT_EQ (e.getMinimumScale(), 0.65f);
        // The plug-in's maximum is the standalone maximum of 1.875 times the display scale, 1.875
        // × 0.7906 = 1.4823. The largest size below follows from it: 1120 × 1.4823 is 1660 and 720
        // × 1.4823 is 1067.
        EXPECT_NEAR (e.getMaximumScale(), 1.4823, 1.0e-4);
        EXPECT_NEAR (e.getWebGUIComponent()->maximumZoom, 1.4823, 1.0e-4);

        auto* limits = e.getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 980);
        EXPECT_EQ (limits->getMinimumHeight(), 500);
        // These limits do not cap a stored size: the first case opens 1920 wide, beyond the 1660
        // allowed here, because only the user area holds it back.
        EXPECT_EQ (limits->getMaximumWidth(), 1660);
        EXPECT_EQ (limits->getMaximumHeight(), 1067);

        // The height becomes the page's scale, kept in the plug-in state.
        const auto scale = (double) processor->getParameterManager().getState().getProperty ("scale_fac_id");
        // The three heights give 1040 / 720 = 1.444, 500 / 720 = 0.694 and 800 / 720 = 1.111, each
        // within the limits, so the clamp changes none of them.
        EXPECT_NEAR (scale, juce::jlimit (0.65, 1.4823, c.height / 720.0), 1.0e-4);
        closeEditor();
    }
}

TEST_F (EditorTest, WithoutAStoredHeightThePlugInEditorOpensAtTheStoredScale)
{
    processor = makeProcessor (false);
    // A height of 0 counts as not stored, and the stored width is then ignored as well: both sides
    // come from 1120 × 720 times the scale in the plug-in state.
    storeSize (1120, 0);

    processor->getParameterManager().getState().setProperty ("scale_fac_id", 3.0, nullptr);
    EXPECT_EQ (openEditor().getBounds(), juce::Rectangle<int> (0, 0, 1660, 1067)); // clamped to 1.48
    closeEditor();

    processor->getParameterManager().getState().setProperty ("scale_fac_id", 1.0, nullptr);
    EXPECT_EQ (openEditor().getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));
}

TEST_F (EditorTest, TheStandaloneEditorOpensAtItsBaseSizeAndScalesWithItsHeight)
{
    processor = makeProcessor (true);
    storeSize (juce::var(), juce::var()); // none stored (the preferences are the process's)
    auto& e = openEditor (fullHD, true);
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));

    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    // The rectangle only serves to compare four numbers at once: x and y hold the minimum, width
    // and height the maximum. 2100 × 1350 is 1120 × 720 times 1.875, without the display scale
    // that a plug-in editor applies.
    EXPECT_EQ (juce::Rectangle<int> (limits->getMinimumWidth(), limits->getMinimumHeight(),
                                     limits->getMaximumWidth(), limits->getMaximumHeight()),
               juce::Rectangle<int> (980, 500, 2100, 1350));

    auto& state = processor->getParameterManager().getState();

    // Only the height decides the scale; the width stays at 1200. 1350 / 720 is 1.875, the largest
    // scale, and 2000 / 720 = 2.78 is held to the same value.
    for (auto [height, scale] : { std::pair { 1350, 1.875 }, std::pair { 500, 500.0 / 720.0 }, std::pair { 2000, 1.875 } })
    {
        // setSize() does not go through the constrainer, so a height of 2000 really reaches the
        // editor and the scale has to be clamped separately.
        e.setSize (1200, height);
        EXPECT_NEAR ((double) state.getProperty ("scale_fac_id"), scale, 1.0e-6) << height;
    }
}

TEST_F (EditorTest, TheStandaloneEditorOpensAtItsStoredSizeWithinItsLimitsAndTheDisplay)
{
    struct Case { juce::var width, height; juce::Rectangle<int> expected; };

    // Finite numbers are clamped side by side, 5000 to 1920 and 100 to 500. Where neither side is
    // a finite number, the editor falls back to 1120 × 720.
    const Case cases[] = {
        { 1200, 800, { 0, 0, 1200, 800 } },          // as the program closed it
        { 5000.0, 100.0, { 0, 0, 1920, 500 } },      // the display's width, the smallest height
        { "wide", juce::var(), { 0, 0, 1120, 720 } }, // not numbers: the base size
        { std::nan (""), INFINITY, { 0, 0, 1120, 720 } },
    };

    processor = makeProcessor (true);

    // JUCE's own text of a double converts it to an integer first, which a NaN cannot be.
    const auto text = [] (const juce::var& v) { return v.isDouble() ? juce::String (std::to_string ((double) v)) : v.toString(); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (text (c.width) + " x " + text (c.height));
        auto& preferences = processor->getPreferences();
        preferences.setValue ("width", c.width);
        preferences.setValue ("height", c.height);
        EXPECT_EQ (openEditor (fullHD, true).getBounds(), c.expected);
        closeEditor();
    }
}

TEST_F (EditorTest, AZoomResizesOnceAndOnlyForAUsableValue)
{
    processor = makeProcessor (false);
    storeSize (1120, 720);
    auto& e = openEditor();
    auto& preferences = processor->getPreferences();

    e.applyZoom (1.2f); // 1120 × 1.2 × 0.79
    // 1120 × 1.2 × 0.7906 is 1062.6 and 720 × 1.2 × 0.7906 is 683.1. The fraction is cut off, not
    // rounded, and the same whole numbers go into the preferences.
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1062, 683));
    EXPECT_EQ ((int) preferences.getValue ("width"), 1062);
    EXPECT_EQ ((int) preferences.getValue ("height"), 683);

    // The size is moved away from the zoomed one first; otherwise a repeated zoom that did resize
    // would go unnoticed.
    e.setSize (1000, 600);
    e.applyZoom (1.2f); // the same zoom again: nothing
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1000, 600));

    for (auto bad : { std::nanf (""), INFINITY, 0.0f, -1.0f })
    {
        e.applyZoom (bad);
        EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1000, 600)) << bad;
        // The zoom in force must survive too. A NaN kept here would differ from every later value,
        // itself included, and break the check for a repeated zoom.
        EXPECT_EQ (e.getCurrentZoom(), 1.2f);
    }

    e.applyZoom (3.0f); // larger than the editor's limits and the user area
    // Unlimited, a zoom of 3 would give about 2656 × 1707. The limits allow 1660 × 1067, and the
    // user area allows only 1040 of that height.
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1660, 1040));
}

TEST_F (EditorTest, AZoomKeepsTheEditorWithinItsLimitsAndItsWindowOnTheDisplay)
{
    auto& e = openEditor (fullHD, true);
    auto& preferences = processor->getPreferences();

    // The standalone editor takes the zoom without the display scale. 840 is raised to the minimum
    // width of 980, while 540 is above the minimum height of 500 and stays.
    e.applyZoom (0.75f); // 840 × 540 would be narrower than a user may drag it
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 980, 540));

    e.applyZoom (1.5f); // 1680 × 1080: higher than the user area
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1680, 1040));

    // In a window, its title bar and border take room on the display too.
    juce::DocumentWindow window ("Vorn", juce::Colours::black, juce::DocumentWindow::allButtons);
    // Passing true sizes the window to fit its content, so the difference in height below is
    // exactly what the title bar and border take.
    window.setContentNonOwned (&e, true);
    const auto frame = window.getHeight() - e.getHeight();
    // Without a frame, the checks that follow could not tell a limit on the window from a limit on
    // the editor.
    ASSERT_GT (frame, 0);

    e.applyZoom (1.45f); // 1624 × 1044
    // The editor gives up the frame's height so that the window as a whole fills the 1040 of the
    // user area. The width of 1624 fits and is left alone.
    EXPECT_EQ (e.getHeight(), 1040 - frame);
    EXPECT_EQ (window.getHeight(), 1040);
    EXPECT_EQ ((int) preferences.getValue ("height"), e.getHeight());
    EXPECT_EQ ((int) preferences.getValue ("width"), 1624);
    // The window does not own the editor, which lives until TearDown(), so it is detached before
    // this local window is destroyed.
    window.clearContentComponent();
}

TEST_F (EditorTest, TheStoredZoomAppliedAgainKeepsTheStoredSize)
{
    processor = makeProcessor (false);
    // A percentage: 150 becomes a current zoom of 1.5 when the editor opens. That makes the 1.5
    // applied below a repeat; taken as a new zoom it would turn 1300 × 800 into about 1328 × 854.
    processor->getPreferences().setValue ("resolution", 150.0);
    storeSize (1300, 800);
    auto& e = openEditor();

    EXPECT_EQ (e.getCurrentZoom(), 1.5f);
    e.applyZoom (1.5f); // what the component posts for the stored resolution
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1300, 800));

    // The preferences file is shared by every test of this process.
    processor->getPreferences().setValue ("resolution", 100.0);
}

//==============================================================================
TEST_F (EditorTest, TheStopOfAVeryShortSampleReachesThePageLater)
{
    struct Case { double seconds; bool delayed; };

    processor = makeProcessor (false);

    for (auto c : { Case { 0.15, true }, Case { 3.0, false } })
    {
        SCOPED_TRACE (c.seconds);
        ManualClock clock;
        auto& e = openEditor();
        // Set before playback starts, so that the delay of the stop is scheduled on this clock and
        // not in real time.
        e.setClockForTesting ({ clock.nowFunction(), clock.callAfterFunction() });
        loadSample (c.seconds);
        processor->startPlayback (true);

        ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onStart" }));
        EXPECT_TRUE (page.events[0].data.hasProperty ("ID"));

        processor->pausePlayback();
        e.parameterChanged ("is_playing", 0.0f); // the same value again: no second event

        if (c.delayed)
        {
            // The stop of the 0.15 s sample is held back for 100 ms: still absent after 99, there
            // after one more. The 3 s sample skips this step because its stop goes out at once.
            clock.advance (99);
            EXPECT_EQ (eventTypes(), juce::StringArray ({ "Web::onStart" }));
            clock.advance (1);
        }

        EXPECT_EQ (eventTypes(), juce::StringArray ({ "Web::onStart", "Web::onStop" }));
        // Another second passes to show that the repeated parameter value has not queued a second
        // stop.
        clock.advance (1000);
        EXPECT_EQ (page.events.size(), 2u);
        EXPECT_EQ (clock.numPending(), 0u);

        // Closed within the round, before the clock whose functions the editor holds goes out of
        // scope. The page outlives the editor and has to be emptied for the next case.
        closeEditor();
        page.clear();
    }
}

TEST_F (EditorTest, ADelayedStopIsDroppedWhenTheEditorClosesFirst)
{
    ManualClock clock;
    openEditor().setClockForTesting ({ clock.nowFunction(), clock.callAfterFunction() });
    loadSample (0.1);
    processor->startPlayback (true);
    processor->pausePlayback();
    // Makes sure a stop is really waiting; otherwise the test would also pass if none had been
    // scheduled.
    ASSERT_EQ (clock.numPending(), 1u);
    closeEditor();

    clock.advance (100); // the delayed stop comes due after the editor has gone
    EXPECT_EQ (clock.numPending(), 0u);
    EXPECT_EQ (eventTypes(), juce::StringArray ({ "Web::onStart" }));
}

TEST_F (EditorTest, TheTempoReachesThePageOnlyWhenItReallyChanges)
{
    auto& e = openEditor();

    // The editor reported the opening tempo (120) already.
    e.parameterChanged ("bpm", 120.004f);
    EXPECT_TRUE (page.events.empty());

    // A change of 0.004 is swallowed and one of 0.02 passed on, so the threshold lies between
    // them. The tolerance below allows for 120.02f, which as a float is off by a few millionths.
    e.parameterChanged ("bpm", 120.02f);
    ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onBPMChanged" }));
    EXPECT_NEAR ((double) page.events[0].data["bpm"], 120.02, 1.0e-5);

    // A tempo that is no number and a change of another parameter must both leave the page alone.
    e.sendBPMChanged (std::nan (""));
    e.parameterChanged ("is_connected_to_bridge", 1.0f);
    EXPECT_EQ (page.events.size(), 1u);
}

TEST_F (EditorTest, ChangesOnTheAudioThreadAllocateNothingThereAndReachThePage)
{
    auto& e = openEditor();
    loadSample (3.0);
    processor->startPlayback (true);
    page.clear();

    // As block processing sees them: the same values block after block, then a stop.
    int allocations = 0;
    AudioThreadStandIn audioThread;
    audioThread.run ([&]
    {
        // Built before the counting starts, because making a juce::String from text allocates.
        const juce::String bpm ("bpm"), isPlaying ("is_playing"); // the manager passes its own ids

        {
            AllocationCounter::Scope scope;

            for (int block = 0; block < 100; ++block)
            {
                e.parameterChanged (bpm, 120.0f);
                e.parameterChanged (isPlaying, 1.0f);
            }

            allocations = scope.count();
        }

        // The caller must hold the player lock for this kind of pause. The counting has ended by
        // now, so only the repeated values are measured.
        const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
        processor->pausePlaybackWhileLocked(); // is_playing ← 0, the listeners called on this thread
    });

    // Where the counter is not available the number says nothing, so only the events are checked
    // there.
    if (AllocationCounter::isAvailable())
        EXPECT_EQ (allocations, 0);

    ASSERT_TRUE (runUntil ([&] { return ! page.events.empty(); }, 2000));
    // The condition is never true, so the message loop simply runs for 100 ms and any surplus
    // event is recorded before the exact comparison.
    runUntil ([] { return false; }, 100);
    EXPECT_EQ (eventTypes(), juce::StringArray ({ "Web::onStop" }));
}

namespace
{
// Reports its tempo with playback stopped, so the tempo has to be taken over from a host that is
// not running. bpm is a plain double and is written only between blocks.
struct TempoHost final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo p;
        p.setBpm (bpm);
        p.setIsPlaying (false);
        return p;
    }

    double bpm = 120.0;
};

struct CountingListener final : public pluvex::ParameterManager::Listener
{
    void parameterChanged (const juce::String&, float) override { ++calls; }
    // Atomic, because the calls can come from the audio thread while the test reads the count on
    // its own.
    std::atomic<int> calls { 0 };
};
} // namespace

TEST_F (EditorTest, TheHostTempoIsWrittenOnlyWhenItChanges)
{
    openEditor();
    loadSample (3.0);
    TempoHost host;
    processor->setPlayHead (&host);
    processor->prepareToPlay (44100.0, 512);

    CountingListener listener;
    processor->getParameterManager().addListener ("bpm", &listener);

    AudioThreadStandIn audioThread;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto blocks = [&] (double bpm, int count)
    {
        host.bpm = bpm;

        for (int i = 0; i < count; ++i)
            audioThread.run ([&] { processor->processBlock (buffer, midi); });
    };

    blocks (128.0, 50);
    const auto callsForOneChange = listener.calls.load();
    EXPECT_GE (callsForOneChange, 1);
    EXPECT_LE (callsForOneChange, 2); // once as written, once more as the audio thread sees it

    blocks (130.0, 50);
    // The total may at most double: the second change may cost as many calls as the first, and the
    // other 98 blocks must cost none.
    EXPECT_LE (listener.calls.load(), 2 * callsForOneChange);

    ASSERT_TRUE (runUntil ([&] { return page.events.size() >= 1; }, 2000));
    runUntil ([] { return false; }, 100);
    // 128 was overtaken by 130 before the editor passed it on, so the page hears of one change,
    // with the last value. 130 is exact as a float and needs no tolerance.
    ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onBPMChanged" }));
    EXPECT_EQ ((double) page.events[0].data["bpm"], 130.0);

    // The listener and the host are locals that end before TearDown() destroys the processor, so
    // both are unhooked here.
    processor->getParameterManager().removeListener ("bpm", &listener);
    processor->setPlayHead (nullptr);
}

TEST_F (EditorTest, BlocksRenderedOnTheMessageThreadDoNotLockUpTheEditor)
{
    // Some hosts render on the message thread (bounces, offline renders). Changes
    // replayed inside the block reach the editor with the player lock held.
    openEditor();
    loadSample (3.0);
    processor->prepareToPlay (44100.0, 512);
    processor->startPlayback (true);
    ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onStart" }));
    page.clear();

    // A stop the editor has not handled yet: the block replays it.
    std::thread elsewhere ([this] { processor->pausePlayback(); });
    elsewhere.join();

    // A lock-up would hang the test, not fail it: the watchdog ends the process instead.
    std::promise<void> finished;
    std::thread watchdog ([done = finished.get_future()]
    {
        if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            std::fprintf (stderr, "processBlock on the message thread locked up\n");
            std::abort();
        }
    });

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    // Wakes the watchdog before its 10 seconds are up, so the join returns at once. Leaving out
    // the join would end the process, as a std::thread must not be destroyed while joinable.
    finished.set_value();
    watchdog.join();

    // The change still reaches the page, from the editor's poll.
    EXPECT_TRUE (runUntil ([&] { return eventTypes().contains ("Web::onStop"); }, 2000));
}

//==============================================================================
TEST_F (EditorTest, ThePositionTimerRunsOnlyWhileASamplePlays)
{
    // Starts and stops made here are seen at once; those of other threads by the poll,
    // which keeps going (slower) while nothing plays.
    processor = makeProcessor (false);
    auto& e = openEditor();
    EXPECT_FALSE (e.isTimerRunning());

    loadSample (3.0);
    processor->startPlayback (true);
    EXPECT_TRUE (e.isTimerRunning());

    // The pause is complete once the thread is joined, but the timer stops only when the message
    // loop has run the editor's poll.
    std::thread ([this] { processor->pausePlayback(); }).join();
    EXPECT_TRUE (runUntil ([&] { return ! e.isTimerRunning(); }, 2000));
    EXPECT_TRUE (eventTypes().contains ("Web::onStop"));
    page.clear();

    std::thread ([this] { processor->startPlayback (false); }).join();
    EXPECT_TRUE (runUntil ([&] { return e.isTimerRunning() && eventTypes().contains ("Web::onStart"); }, 2000));
    closeEditor();
}

TEST_F (EditorTest, ThePositionIsReportedAtMostEvery50Milliseconds)
{
    struct Case { double length, position, reported; };

    processor = makeProcessor (false);

    // A one-shot shows as finished; a longer sample reports where it is.
    for (auto c : { Case { 0.8, 0.4, 1.0 }, Case { 3.0, 1.5, 1.5 } })
    {
        SCOPED_TRACE (c.length);
        ManualClock clock;
        auto& e = openEditor();
        e.stopTimer(); // the test drives the ticks and the time
        e.setClockForTesting ({ clock.nowFunction(), clock.callAfterFunction() });
        auto& player = loadSample (c.length);
        processor->startPlayback (true);
        page.clear();

        {
            // The lock is released before timerCallback() is called. A juce::SpinLock is not
            // re-entrant, so taking it again on this thread would never return.
            const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
            player.seekSeconds (c.position);
        }

        e.timerCallback();
        ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onSeekChanged" }));
        EXPECT_NEAR ((double) page.events[0].data, c.reported, 1.0e-4);

        {
            const juce::SpinLock::ScopedLockType lock (processor->getPlayerLock());
            // Moves from 1.5 to 0.75 s, or from 0.4 to 0.2 s. The one-shot must send a second
            // event as well although it shows as finished: what counts is that the position moved.
            player.seekSeconds (c.position / 2.0);
        }

        clock.advance (49);
        e.timerCallback(); // moved, but too soon
        EXPECT_EQ (page.events.size(), 1u);

        clock.advance (1);
        e.timerCallback();
        EXPECT_EQ (page.events.size(), 2u);

        clock.advance (50);
        e.timerCallback(); // not moved
        EXPECT_EQ (page.events.size(), 2u);

        closeEditor();
    }
}

TEST_F (EditorTest, ASampleThatPlayedToItsEndIsPausedUnlessItLoops)
{
    processor = makeProcessor (false);

    for (auto looping : { false, true })
    {
        SCOPED_TRACE (looping);
        auto& e = openEditor();
        e.stopTimer();
        auto& player = loadSample (0.5, looping);
        processor->startPlayback (true);
        playToEnd (player);
        // Cleared after the sample has run out, so the stop checked below must come from the timer
        // tick and not from reading the last block.
        page.clear();

        e.timerCallback();

        EXPECT_EQ (processor->isPlaying(), looping);
        EXPECT_EQ (processor->getParameterManager().getValue ("is_playing") > 0.5f, looping);

        // Half a second is long enough for the stop to go out at once, without the delay of very
        // short samples.
        if (! looping)
            EXPECT_TRUE (eventTypes().contains ("Web::onStop"));

        closeEditor();
        page.clear();
    }
}

TEST_F (EditorTest, TheThemeReachesThePageAndTheToggle)
{
    auto& e = openEditor();
    EXPECT_TRUE (e.isDarkTheme());

    // The editor starts dark, so both calls are real changes and each sends one event, whose data
    // is the bare flag and not an object.
    e.setDarkMode (false);
    e.setDarkMode (true);

    EXPECT_TRUE (e.getThemeToggle().getToggleState());
    ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onThemeChanged", "Web::onThemeChanged" }));
    EXPECT_EQ (page.events[0].data, juce::var (false));
    EXPECT_EQ (page.events[1].data, juce::var (true));
}

TEST_F (EditorTest, EditorsShareTheProcessorsWebViewComponent)
{
    openEditor();
    const auto first = editor->getWebGUIComponent();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (processor->getSharedWebView().getComponent(), first);
    EXPECT_TRUE (processor->editorOpen);

    closeEditor();
    EXPECT_FALSE (processor->editorOpen);
    // The component outlives the editor, so the pointer kept above stays valid and the next editor
    // takes the same component as its child.
    EXPECT_EQ (processor->getSharedWebView().getComponent(), first);

    openEditor();
    EXPECT_EQ (editor->getWebGUIComponent(), first);
    EXPECT_EQ (first->getParentComponent(), editor.get());
}

TEST_F (EditorTest, FrameworkDrawnTextsUseTheEmbeddedFont)
{
    openEditor();
    // The font is given by height alone, so the answer is the typeface the default look-and-feel
    // uses once an editor has been opened.
    auto typeface = juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (juce::Font (14.0f));
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter");
    EXPECT_GT (juce::Font (typeface).getStringWidthFloat ("Vorn"), 0.0f);
}

TEST_F (EditorTest, TheStandaloneEditorGivesTheProgramsOwnWindowTheNativeTitleBar)
{
    VORN_SKIP_WITHOUT_DISPLAY();

    // Another document window on the desktop, older than the program's: it is not the
    // program's window, whatever its kind.
    juce::DocumentWindow other ("Other", juce::Colours::black, juce::DocumentWindow::allButtons);
    other.setVisible (true);

    juce::DocumentWindow window ("Vorn", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setVisible (true);
    // Must exist before the editor opens: it tells which window is the program's, and opening the
    // editor is what switches that window's title bar.
    StandaloneShellStandIn shell (&window);
    ASSERT_FALSE (window.isUsingNativeTitleBar());

    auto& e = openEditor (fullHD, true);
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_FALSE (other.isUsingNativeTitleBar());

    window.setContentNonOwned (&e, true);
    e.setDarkMode (false);
    ASSERT_EQ (eventTypes(), juce::StringArray ({ "Web::onThemeChanged" }));
    EXPECT_EQ (page.events[0].data, juce::var (false));

    window.clearContentComponent();
}
