#include "framework/ParameterManager.h"
#include "tests/support/AudioThreadStandIn.h"
#include "tests/support/TestParameters.h"
#include "tests/support/TestProcessor.h"
#include "tests/support/WaitForCondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

using pluvex::ParameterManager;
using ParamData = ParameterManager::ParamData;

namespace
{
struct RecordingListener : public ParameterManager::Listener
{
    void parameterChanged (const juce::String& id, float value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back ({ id, value, juce::Thread::getCurrentThreadId() });
    }

    struct Call
    {
        juce::String id;
        float value;
        juce::Thread::ThreadID thread;
    };

    size_t count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return calls.size();
    }

    std::mutex mutex;
    std::vector<Call> calls;
};

class ParameterManagerTest : public ::testing::Test
{
protected:
    ParameterManagerTest()
    {
        juce::Array<ParamData> list;
        list.add (makeParam ("gain", ParamData::Float, { -48.0f, 48.0f, 0.1f }, 0.0f, true));
        list.add (makeParam ("toggle", ParamData::Bool, { 0.0f, 1.0f }, 0.0f, true));
        list.add (makeParam ("amount", ParamData::Float, { 0.0f, 1000.0f }, 10.0f, false));
        list.add (makeParam ("sticky", ParamData::Float, { 0.0f, 1.0f }, 0.5f, false));
        list.getReference (3).storedInPresets = false;

        for (auto& d : list)
            d.onValueChanged = [this, id = d.id] (float v) { changes[id].push_back (v); };

        manager.initialise (list, processor, "PARAMETERS");
    }

    void runBlock()
    {
        audioThread.run ([this] { manager.processPendingChanges(); });
    }

    juce::MemoryBlock stateWith (std::function<void (juce::ValueTree&)> edit)
    {
        juce::MemoryBlock block;
        manager.writeState (block);
        auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
        edit (tree);
        juce::MemoryBlock edited;
        juce::MemoryOutputStream out (edited, false);
        tree.writeToStream (out);
        out.flush();
        return edited;
    }

    TestProcessor processor;
    ParameterManager manager;
    AudioThreadStandIn audioThread;
    std::map<juce::String, std::vector<float>> changes;
};
} // namespace

//==============================================================================
TEST (ParamDataTest, DefaultTextFunctions)
{
    ParamData d;
    d.choices = { "A", "B", "C" };

    EXPECT_EQ (d.intToText (1, 10), "B");
    EXPECT_EQ (d.intToText (5, 10), "5");
    EXPECT_EQ (d.intToText (-2, 10), "-2");
    EXPECT_EQ (d.textToInt ("b"), 1);
    EXPECT_EQ (d.textToInt ("7x"), 7);

    for (auto [text, expected] : { std::pair { "on", true }, { "ON", true }, { "y", true },
                                   { "yes", false }, { "1", false }, { "Off", false } })
        EXPECT_EQ (d.textToBool (text), expected) << text;

    EXPECT_EQ (d.boolToText (true, 5), "On");
    EXPECT_EQ (d.textToFloat ("  2.5kHz"), 2.5f);
    EXPECT_EQ (d.textToFloat ("none"), 0.0f);

    d.unit = "dB";
    EXPECT_EQ (d.floatToText (3.0f, 10), "3.0dB");
}

TEST (ParamDataTest, CopiesReadTheirOwnUnitAndChoices)
{
    ParamData copy;
    {
        ParamData original;
        original.unit = "Hz";
        original.choices = { "x" };
        copy = original;
        ParamData constructed (original);
        original.unit = "ms";
        EXPECT_EQ (constructed.floatToText (1.0f, 8), "1.0Hz");
    }

    copy.unit = "%";
    EXPECT_EQ (copy.floatToText (1.0f, 8), "1.0%");
    EXPECT_EQ (copy.intToText (0, 8), "x");

    ParamData custom;
    custom.floatToText = [] (float, int) { return juce::String ("custom"); };
    ParamData customCopy (custom);
    EXPECT_EQ (customCopy.floatToText (0.0f, 8), "custom");
}

TEST (ParamDataTest, FrequencyRangeIsLogarithmicAndSnapsPositions)
{
    auto range = ParamData::generateFrequencyRange (20.0f, 20000.0f, 0.1f, 0.9f);

    EXPECT_NEAR (range.convertFrom0to1 (0.5f), std::sqrt (20.0f * 20000.0f), 0.5f);
    EXPECT_NEAR (range.convertTo0to1 (200.0f), 1.0f / 3.0f, 1.0e-4f);
    EXPECT_NEAR (range.convertTo0to1 (5.0f), 0.0f, 1.0e-6f);
    EXPECT_NEAR (range.snapToLegalValue (20.0f), range.convertFrom0to1 (0.1f), 1.0e-3f);
    EXPECT_NEAR (range.snapToLegalValue (1000.0f), 1000.0f, 0.05f);
}

TEST (ParameterLayoutTest, FrameworkParametersFollowTheDescriptions)
{
    juce::Array<ParamData> list;
    list.add (makeParam ("half", ParamData::Bool, { 0.0f, 1.0f }, 0.5f, true));
    list.add (makeParam ("off", ParamData::Bool, { 0.0f, 1.0f }, 0.0f, true));
    list.add (makeParam ("steps", ParamData::Int, { -3.7f, 9.9f }, 2.9f, true));
    list.add (makeParam ("bad", static_cast<ParamData::Type> (7), { 0.0f, 1.0f }, 0.0f, true));
    list.add (makeParam ("secret", static_cast<ParamData::Type> (7), { 0.0f, 1.0f }, 0.0f, false));

    TestProcessor processor;
    ParameterManager manager;
    manager.initialise (list, processor, "PARAMETERS");

    EXPECT_EQ (processor.getParameters().size(), 3);
    EXPECT_EQ (manager.getValue ("half"), 1.0f);
    EXPECT_EQ (manager.getValue ("off"), 0.0f);

    auto* steps = dynamic_cast<juce::AudioParameterInt*> (manager.getParameter ("steps"));
    ASSERT_NE (steps, nullptr);
    EXPECT_EQ (steps->getRange().getStart(), -3);
    EXPECT_EQ (steps->getRange().getEnd(), 9);
    EXPECT_EQ (steps->get(), 2);
    EXPECT_EQ (steps->getLabel(), "");

    EXPECT_EQ (manager.getParameter ("bad"), nullptr);
    EXPECT_EQ (manager.getValue ("bad"), 0.0f);
    EXPECT_THROW (manager.getValue ("secret"), std::out_of_range);
}

//==============================================================================
TEST_F (ParameterManagerTest, HiddenValuesLiveInTheStateTreeOnly)
{
    EXPECT_EQ (manager.getParameter ("amount"), nullptr);
    EXPECT_EQ (processor.getParameters().size(), 2);

    const auto child = manager.getState().getChildWithProperty ("param_name", "amount");
    ASSERT_TRUE (child.isValid());
    EXPECT_TRUE (child.hasType ("hidden_param"));
    EXPECT_EQ ((double) child["param_val"], 10.0);

    // Ascending id order: amount before sticky.
    EXPECT_LT (manager.getState().indexOf (child),
               manager.getState().indexOf (manager.getState().getChildWithProperty ("param_name", "sticky")));
}

TEST_F (ParameterManagerTest, FirstBlockCallsEveryCallbackOnceWithItsValue)
{
    manager.setValue ("amount", 20.0f);
    runBlock();

    EXPECT_EQ (changes["gain"], std::vector<float> { 0.0f });
    EXPECT_EQ (changes["toggle"], std::vector<float> { 0.0f });
    EXPECT_EQ (changes["amount"], std::vector<float> { 20.0f });
    EXPECT_EQ (changes["sticky"], std::vector<float> { 0.5f });

    runBlock();
    EXPECT_EQ (changes["gain"].size(), 1u);
}

TEST_F (ParameterManagerTest, ChangesOffTheAudioThreadReachItOncePerBlockWithTheLatestValue)
{
    runBlock();
    changes.clear();

    RecordingListener listener;
    manager.addListener ("amount", &listener);
    manager.addListener ("amount", &listener);

    const auto messageThread = juce::Thread::getCurrentThreadId();
    manager.setValue ("amount", 1.0f);
    manager.setValue ("amount", 2.0f);
    manager.setValue ("amount", 3.0f);

    ASSERT_EQ (listener.count(), 3u);
    EXPECT_EQ (listener.calls[2].value, 3.0f);
    EXPECT_EQ (listener.calls[2].thread, messageThread);
    EXPECT_TRUE (changes["amount"].empty());

    runBlock();

    EXPECT_EQ (changes["amount"], std::vector<float> { 3.0f });
    ASSERT_EQ (listener.count(), 4u) << "replayed once on the audio thread";
    EXPECT_NE (listener.calls[3].thread, messageThread);
    EXPECT_EQ (listener.calls[3].value, 3.0f);

    manager.removeListener ("amount", &listener);
}

// A listener call on another thread holds the id's lock; the audio thread, replaying
// an earlier change of the same id, must not wait for it (a host's audio thread would
// stall for as long as that listener runs). It calls the listeners a block later.
TEST_F (ParameterManagerTest, TheAudioThreadNeverWaitsForAListenerCallOnAnotherThread)
{
    runBlock();

    struct BlockingListener : public ParameterManager::Listener
    {
        void parameterChanged (const juce::String&, float value) override
        {
            if (juce::Thread::getCurrentThreadId() == audioThread.load())
            {
                audioValues.push_back (value);
                return;
            }

            if (value == 2.0f)
            {
                inside = true;
                release.wait (-1);
            }
        }

        std::atomic<juce::Thread::ThreadID> audioThread { nullptr };
        std::atomic<bool> inside { false };
        juce::WaitableEvent release;
        std::vector<float> audioValues; // audio thread only
    } listener;

    audioThread.run ([&listener] { listener.audioThread = juce::Thread::getCurrentThreadId(); });
    manager.addListener ("amount", &listener);
    manager.setValue ("amount", 1.0f); // waits in queue A for the next block

    std::thread other ([this] { manager.setValue ("amount", 2.0f); });
    ASSERT_TRUE (waitForCondition ([&listener] { return listener.inside.load(); }));

    // The block ends while the other thread is still inside the listener (a hang bound
    // lets the listener go, so a waiting block ends the test instead of hanging it).
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    auto blockEndedWhileHeld = true;
    audioThread.run ([this] { manager.processPendingChanges(); }, [&]
    {
        if (juce::Time::getMillisecondCounter() > end && blockEndedWhileHeld)
        {
            blockEndedWhileHeld = false;
            listener.release.signal();
        }

        std::this_thread::yield();
    });

    EXPECT_TRUE (blockEndedWhileHeld) << "the audio thread waited for the other thread's listener call";
    EXPECT_TRUE (listener.audioValues.empty());
    EXPECT_EQ (changes["amount"].back(), 2.0f) << "the change itself reaches the block";

    listener.release.signal();
    other.join();

    // The owed call, with the value of the next block, and only once.
    runBlock();
    runBlock();
    EXPECT_EQ (listener.audioValues, std::vector<float> { 2.0f });
    manager.removeListener ("amount", &listener);
}

TEST_F (ParameterManagerTest, HostChangeOnTheAudioThreadIsCalledThereAndAppliedNextBlock)
{
    RecordingListener listener;
    manager.addListener ("gain", &listener);
    runBlock();
    changes.clear();

    audioThread.run ([this] { manager.setValue ("gain", 6.0f); });
    EXPECT_EQ (listener.count(), 1u);
    EXPECT_TRUE (changes["gain"].empty());

    runBlock();
    EXPECT_EQ (changes["gain"], std::vector<float> { 6.0f });
    EXPECT_EQ (listener.count(), 1u);
    EXPECT_EQ (manager.getParamData ("gain").currentValue, 6.0f);

    manager.removeListener ("gain", &listener);
}

TEST_F (ParameterManagerTest, MoreChangesThanTheQueueHoldsAreNotLost)
{
    runBlock();
    changes.clear();

    for (int i = 0; i < 5000; ++i)
        manager.setValue ("amount", (float) i);

    // A change after the flood must still reach the audio thread.
    manager.setValue ("sticky", 0.125f);
    manager.setValue ("gain", 3.0f);

    runBlock();

    EXPECT_EQ (changes["amount"], std::vector<float> { 4999.0f });
    EXPECT_EQ (changes["sticky"], std::vector<float> { 0.125f });
    EXPECT_EQ (changes["gain"], std::vector<float> { 3.0f });
}

TEST_F (ParameterManagerTest, ValuesAreSnappedClampedOrStoredAsTheirKindWants)
{
    manager.setValue ("amount", 5000.0f);
    EXPECT_EQ (manager.getValue ("amount"), 5000.0f);

    manager.setValueNormalised ("amount", 2.0f);
    EXPECT_EQ (manager.getValue ("amount"), 1000.0f);

    manager.setValueNormalised ("amount", 0.25f);
    EXPECT_EQ (manager.getValue ("amount"), 250.0f);
    EXPECT_FLOAT_EQ (manager.getValueNormalised ("amount"), 0.25f);

    manager.setValue ("gain", 0.26f);
    EXPECT_NEAR (manager.getValue ("gain"), 0.3f, 1.0e-5f);

    manager.setValueNormalised ("gain", 1.0f);
    EXPECT_EQ (manager.getValue ("gain"), 48.0f);
    EXPECT_EQ (manager.getValueNormalised ("gain"), 1.0f);

    for (auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        manager.setValue ("amount", bad);
        manager.setValueNormalised ("gain", bad);
    }

    EXPECT_EQ (manager.getValue ("amount"), 250.0f);
    EXPECT_EQ (manager.getValue ("gain"), 48.0f);
}

TEST_F (ParameterManagerTest, UnknownIdsThrow)
{
    EXPECT_THROW (manager.getValue ("nope"), std::out_of_range);
    EXPECT_THROW (manager.setValue ("nope", 1.0f), std::out_of_range);
    EXPECT_THROW (manager.getParameter ("nope"), std::out_of_range);
    EXPECT_THROW (manager.addListener ("nope", nullptr), std::out_of_range);
}

TEST_F (ParameterManagerTest, UnknownIdsOnTheAudioThreadReadAsZeroInsteadOfThrowing)
{
    runBlock();

    // An exception there would end the host: reads give 0 and sets are ignored.
    audioThread.run ([this]
    {
        EXPECT_NO_THROW ({
            EXPECT_EQ (manager.getValue ("nope"), 0.0f);
            EXPECT_EQ (manager.getValueNormalised ("nope"), 0.0f);
            manager.setValue ("nope", 1.0f);
            manager.setValueNormalised ("nope", 1.0f);
            manager.parameterChanged ("nope", 1.0f);
            EXPECT_FALSE (manager.getHandle ("nope").isValid());
        });
    });

    EXPECT_THROW (manager.getHandle ("nope"), std::out_of_range);

    ParameterManager::Handle empty;
    EXPECT_FALSE (empty.isValid());
    EXPECT_EQ (empty.getValue(), 0.0f);
    empty.setValue (3.0f);
    empty.setValueNormalised (0.5f);
    EXPECT_EQ (empty.getValueNormalised(), 0.0f);
}

TEST_F (ParameterManagerTest, HandlesReadAndSetLikeTheirIds)
{
    runBlock();
    changes.clear();

    RecordingListener listener;
    manager.addListener ("amount", &listener);

    const auto amount = manager.getHandle ("amount");
    const auto gain = manager.getHandle ("gain");
    ASSERT_TRUE (amount.isValid());
    ASSERT_TRUE (gain.isValid());

    audioThread.run ([&]
    {
        auto a = amount;
        auto g = gain;
        a.setValue (5000.0f);
        g.setValue (0.26f);
    });

    EXPECT_EQ (manager.getValue ("amount"), 5000.0f) << "hidden values are stored as given";
    EXPECT_NEAR (gain.getValue(), 0.3f, 1.0e-5f) << "host values are snapped";
    EXPECT_EQ (listener.count(), 1u);

    auto a = amount;
    a.setValueNormalised (0.25f);
    EXPECT_EQ (amount.getValue(), 250.0f);
    EXPECT_FLOAT_EQ (amount.getValueNormalised(), manager.getValueNormalised ("amount"));

    runBlock();
    EXPECT_EQ (changes["amount"], std::vector<float> { 250.0f });
    EXPECT_EQ (changes["gain"].size(), 1u);

    manager.removeListener ("amount", &listener);
}

TEST_F (ParameterManagerTest, ReadingTheCurrentValueElsewhereDoesNotRaceTheAudioThread)
{
    runBlock();

    // Every value the audio thread writes lies on the range's 0.1 steps; a torn or
    // racing read would show as something else (and as a race under ThreadSanitizer).
    std::atomic<bool> readerStarted { false }, writerDone { false };
    int reads = 0;
    bool sawOnlyWrittenValues = true;

    std::thread reader ([&]
    {
        readerStarted = true;

        while (! writerDone)
        {
            const float value = manager.getParamData ("gain").currentValue;
            const auto tenths = value * 10.0f;
            sawOnlyWrittenValues = sawOnlyWrittenValues && std::abs (tenths - std::round (tenths)) < 1.0e-3f
                                   && value > -0.05f && value < 9.95f;
            ++reads;
        }
    });

    audioThread.run ([&]
    {
        while (! readerStarted)
            std::this_thread::yield();

        for (int i = 0; i < 20000; ++i)
            manager.setValue ("gain", (float) (i % 100) / 10.0f);

        writerDone = true;
    });

    reader.join();
    EXPECT_GT (reads, 0);
    EXPECT_TRUE (sawOnlyWrittenValues);
}

TEST_F (ParameterManagerTest, OnOffHostValuesAreSnappedWhenSet)
{
    auto& toggle = *manager.getParameter ("toggle");

    // Whatever fraction a host sets, the parameter holds on or off: at least one half is on.
    for (const auto& [fraction, expected] : { std::pair { 0.30079f, 0.0f }, { 0.00886855f, 0.0f }, { 0.4999f, 0.0f },
                                              { 0.5f, 1.0f }, { 0.75f, 1.0f }, { 1.0f, 1.0f } })
    {
        toggle.setValue (fraction);
        EXPECT_EQ (toggle.getValue(), expected) << fraction;

        manager.setValueNormalised ("toggle", 1.0f - expected);
        manager.setValueNormalised ("toggle", fraction);
        EXPECT_EQ (manager.getValue ("toggle"), expected) << fraction;
        EXPECT_EQ (manager.getValueNormalised ("toggle"), expected) << fraction;
    }

    EXPECT_TRUE (toggle.isBoolean());
    EXPECT_TRUE (toggle.isDiscrete());
    EXPECT_EQ (toggle.getNumSteps(), 2);
    EXPECT_EQ (toggle.getText (0.0f, 8), "Off");
    EXPECT_EQ (toggle.getText (1.0f, 8), "On");
    EXPECT_EQ (toggle.getValueForText ("y"), 1.0f);
    EXPECT_EQ (toggle.getValueForText ("yes"), 0.0f);
}

TEST_F (ParameterManagerTest, RemovedListenerIsNeverCalledFromTheAudioThread)
{
    RecordingListener listener;
    manager.addListener ("amount", &listener);
    manager.setValue ("amount", 7.0f);
    manager.removeListener ("amount", &listener);

    runBlock();
    EXPECT_EQ (listener.count(), 1u);
}

//==============================================================================
TEST_F (ParameterManagerTest, StateRoundTripCarriesHostAndHiddenValues)
{
    manager.setValue ("gain", -12.0f);
    manager.setValue ("amount", 123.0f);

    juce::MemoryBlock block;
    block.append ("stale", 5);
    manager.writeState (block);

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (tree.hasType ("PARAMETERS"));
    EXPECT_EQ ((double) tree.getChildWithProperty ("param_name", "amount")["param_val"], 123.0);
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "gain")["value"], -12.0f);

    TestProcessor otherProcessor;
    ParameterManager other;
    juce::Array<ParamData> list;
    list.add (makeParam ("gain", ParamData::Float, { -48.0f, 48.0f, 0.1f }, 0.0f, true));
    list.add (makeParam ("amount", ParamData::Float, { 0.0f, 1000.0f }, 10.0f, false));
    other.initialise (list, otherProcessor, "PARAMETERS");

    ASSERT_TRUE (other.setStateFromBinary (block.getData(), (int) block.getSize()));
    EXPECT_EQ (other.getValue ("gain"), -12.0f);
    EXPECT_EQ (other.getValue ("amount"), 123.0f);
}

TEST_F (ParameterManagerTest, RestoreTellsTheHostEveryValueEvenUnchangedOnes)
{
    manager.setValue ("gain", 6.0f);
    juce::MemoryBlock block;
    manager.writeState (block);

    // The host may think anything of a value the restore leaves as it was.
    struct Heard : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float value) override { values[index].push_back (value); }
        void parameterGestureChanged (int, bool) override {}
        std::map<int, std::vector<float>> values;
    } heard;

    for (auto* p : processor.getParameters())
        p->addListener (&heard);

    ASSERT_TRUE (manager.setStateFromBinary (block.getData(), (int) block.getSize()));

    for (auto* p : processor.getParameters())
    {
        p->removeListener (&heard);
        ASSERT_FALSE (heard.values[p->getParameterIndex()].empty()) << p->getName (20);
        EXPECT_EQ (heard.values[p->getParameterIndex()].back(), p->getValue()) << p->getName (20);
    }
}

TEST_F (ParameterManagerTest, StateSavedAndRestoredOffTheMessageThreadNeverOverlapsItsWriters)
{
    // A host saves and restores on its own thread while the message thread writes the
    // tree: the framework's flush of host values, the editor's and the page's properties.
    struct OverlapWatch : public juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { check(); }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { check(); }

        void check()
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                return;

            if (messageThreadWriting)
                ++overlaps;
        }

        std::atomic<bool> messageThreadWriting { false };
        std::atomic<int> overlaps { 0 };
    } watch;

    manager.getState().addListener (&watch);

    const auto withoutHiddenValues = stateWith ([] (juce::ValueTree& tree)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType ("hidden_param"))
                tree.removeChild (i, nullptr);
    });

    std::atomic<bool> writing { false }, hostDone { false };
    std::atomic<int> badBlobs { 0 };

    std::thread host ([&]
    {
        while (! writing)
            std::this_thread::yield();

        for (int round = 0; round < 300; ++round)
        {
            // Restoring a tree without hidden values makes the next save append them.
            if (round % 2 == 0)
                manager.setStateFromBinary (withoutHiddenValues.getData(), (int) withoutHiddenValues.getSize());

            // A new hidden value, so that saving writes the tree.
            manager.setValue ("amount", (float) round);
            juce::MemoryBlock block;
            manager.writeState (block);
            const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());

            if (! tree.hasType ("PARAMETERS") || ! tree.getChildWithProperty ("param_name", "amount").isValid()
                || ! tree.getChildWithProperty ("id", "gain").isValid())
                ++badBlobs;
        }

        hostDone = true;
    });

    // The message thread writes most of the time and serves its queue in between.
    int step = 0;
    auto& state = manager.getState();
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (! hostDone && juce::Time::getMillisecondCounter() < end)
    {
        watch.messageThreadWriting = true;
        writing = true;

        for (int i = 0; i < 200; ++i)
            state.setProperty ("scale_fac_id", (double) (++step % 7), nullptr);

        manager.setValue ("gain", (float) (step % 40));
        watch.messageThreadWriting = false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    EXPECT_TRUE (hostDone.load());
    host.join();
    manager.getState().removeListener (&watch);

    EXPECT_EQ (watch.overlaps.load(), 0);
    EXPECT_EQ (badBlobs.load(), 0);
}

TEST_F (ParameterManagerTest, UnreadableOrForeignStateIsRefusedAndTheCurrentOneKept)
{
    manager.setValue ("amount", 42.0f);

    juce::MemoryBlock foreign;
    {
        juce::MemoryOutputStream out (foreign, false);
        juce::ValueTree ("SOMETHING_ELSE").writeToStream (out);
    }

    const char garbage[] = "not a value tree at all";
    EXPECT_FALSE (manager.setStateFromBinary (garbage, (int) sizeof (garbage)));
    EXPECT_FALSE (manager.setStateFromBinary (foreign.getData(), (int) foreign.getSize()));
    EXPECT_FALSE (manager.setStateFromBinary (nullptr, 0));

    EXPECT_EQ (manager.getValue ("amount"), 42.0f);
    EXPECT_TRUE (manager.getState().hasType ("PARAMETERS"));
    EXPECT_TRUE (manager.getState().getChildWithProperty ("param_name", "amount").isValid());
}

TEST_F (ParameterManagerTest, HiddenValuesStopAtAnUnknownId)
{
    manager.setValue ("sticky", 0.25f);

    const auto block = stateWith ([] (juce::ValueTree& tree)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType ("hidden_param"))
                tree.removeChild (i, nullptr);

        juce::ValueTree unknown ("hidden_param");
        unknown.setProperty ("param_name", "gone", nullptr).setProperty ("param_val", 1.0, nullptr);
        juce::ValueTree valid ("hidden_param");
        valid.setProperty ("param_name", "sticky", nullptr).setProperty ("param_val", 0.75, nullptr);
        juce::ValueTree noValue ("hidden_param");
        noValue.setProperty ("param_name", "amount", nullptr);
        tree.appendChild (noValue, nullptr);
        tree.appendChild (unknown, nullptr);
        tree.appendChild (valid, nullptr);
    });

    manager.setValue ("amount", 99.0f);
    ASSERT_TRUE (manager.setStateFromBinary (block.getData(), (int) block.getSize()));

    EXPECT_EQ (manager.getValue ("amount"), 10.0f) << "a missing value reads as the default";
    EXPECT_EQ (manager.getValue ("sticky"), 0.25f) << "children after an unknown id are not read";
}

TEST_F (ParameterManagerTest, PresetLoadKeepsValuesNotStoredInPresets)
{
    runBlock();
    manager.setValue ("sticky", 0.9f);
    manager.setValue ("amount", 300.0f);
    runBlock();

    const auto preset = stateWith ([] (juce::ValueTree& tree)
    {
        tree.getChildWithProperty ("param_name", "sticky").setProperty ("param_val", 0.1, nullptr);
        tree.getChildWithProperty ("param_name", "amount").setProperty ("param_val", 700.0, nullptr);
    });

    ASSERT_TRUE (manager.loadPresetState (preset.getData(), (int) preset.getSize()));
    EXPECT_EQ (manager.getValue ("sticky"), 0.9f);
    EXPECT_EQ (manager.getValue ("amount"), 700.0f);
}

//==============================================================================
TEST (LinkedPairTest, PermanentSameAndOffsetLinksMoveTogetherOnTheAudioThread)
{
    for (auto mode : { ParameterManager::LinkMode::Same, ParameterManager::LinkMode::Offset })
    {
        TestProcessor processor;
        ParameterManager manager;
        AudioThreadStandIn audioThread;

        ParameterManager::LinkedPair pair;
        pair.firstId = "low";
        pair.secondId = "high";
        pair.mode = mode;
        manager.addLinkedPair (pair);

        juce::Array<ParamData> list;
        list.add (makeParam ("low", ParamData::Float, { 0.0f, 100.0f, 1.0f }, 10.0f, true));
        list.add (makeParam ("high", ParamData::Float, { 0.0f, 100.0f, 1.0f }, 10.0f, true));
        manager.initialise (list, processor, "PARAMETERS");

        EXPECT_TRUE (manager.getParameter ("low")->isMetaParameter());

        audioThread.run ([&] {
            manager.processPendingChanges();
            manager.setValue ("low", 30.0f);
        });

        EXPECT_EQ (manager.getValue ("high"), 30.0f) << "delta is 0 without a stored offset";
    }
}
