#include "framework/ButtonAttachment.h"
#include "framework/ComboBoxAttachment.h"
#include "framework/LinkedSliderAttachment.h"
#include "framework/SliderAttachment.h"
#include "tests/support/AudioThreadStandIn.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestParameters.h"
#include "tests/support/TestProcessor.h"
#include "tests/support/WriteCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using pluvex::ParameterManager;
using ParamData = ParameterManager::ParamData;

namespace
{
bool near (float a, float b)
{
    return std::abs (a - b) < 1.0e-4f;
}

/** What the host hears of one parameter: "begin", "set" and "end", a run of sets as one. */
class HostRecorder final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostRecorder (juce::RangedAudioParameter* p) : parameter (p) { parameter->addListener (this); }
    ~HostRecorder() override { parameter->removeListener (this); }

    std::string heard()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

    int sets()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return numSets;
    }

private:
    void parameterValueChanged (int, float) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++numSets;

        if (! events.empty() && events.compare (events.size() - 3, 3, "set") == 0)
            return;

        add ("set");
    }

    void parameterGestureChanged (int, bool starting) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        add (starting ? "begin" : "end");
    }

    void add (const char* event) { events += (events.empty() ? "" : " ") + std::string (event); }

    juce::RangedAudioParameter* parameter;
    std::mutex mutex;
    std::string events;
    int numSets = 0;
};

/** Counts the id's listener calls made on the message thread. */
struct MessageThreadCalls final : public ParameterManager::Listener
{
    void parameterChanged (const juce::String&, float) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++count;
    }

    std::atomic<int> count { 0 };
};

//==============================================================================
/** A control with its attachment, read and moved as one number in real units. */
struct Attached
{
    virtual ~Attached() = default;
    virtual float shown() const = 0;
    virtual void userSets (float value) = 0;
};

template <typename Attachment>
struct AttachedSlider final : public Attached
{
    AttachedSlider (ParameterManager& m, const juce::String& id) : attachment (m, id, slider) {}
    float shown() const override { return (float) slider.getValue(); }
    void userSets (float v) override { slider.setValue (v, juce::sendNotificationSync); }

    juce::Slider slider;
    Attachment attachment;
};

struct AttachedButton final : public Attached
{
    AttachedButton (ParameterManager& m, const juce::String& id) : attachment (m, id, button) {}
    float shown() const override { return button.getToggleState() ? 1.0f : 0.0f; }
    void userSets (float v) override { button.setToggleState (v > 0.5f, juce::sendNotificationSync); }

    juce::ToggleButton button;
    pluvex::ButtonAttachment attachment;
};

/** Items A, B, C, ...: the item's index is the value over a range from 0 by steps of 1. */
struct AttachedComboBox final : public Attached
{
    AttachedComboBox (ParameterManager& m, const juce::String& id, int numItems = 3)
    {
        for (int i = 0; i < numItems; ++i)
            comboBox.addItem (juce::String::charToString ((juce::juce_wchar) ('A' + i)), i + 1);

        attachment.emplace (m, id, comboBox);
    }

    float shown() const override { return (float) comboBox.getSelectedItemIndex(); }
    void userSets (float v) override { comboBox.setSelectedItemIndex ((int) v, juce::sendNotificationSync); }

    juce::ComboBox comboBox;
    std::optional<pluvex::ComboBoxAttachment> attachment;
};

using MakeAttached = std::unique_ptr<Attached> (*) (ParameterManager&, const juce::String&);

template <typename T>
std::unique_ptr<Attached> make (ParameterManager& m, const juce::String& id)
{
    return std::make_unique<T> (m, id);
}

const MakeAttached makeSlider = make<AttachedSlider<pluvex::SliderAttachment>>;
const MakeAttached makeLinkedSlider = make<AttachedSlider<pluvex::LinkedSliderAttachment>>;
const MakeAttached makeButton = make<AttachedButton>;
const MakeAttached makeComboBox = make<AttachedComboBox>;

//==============================================================================
class AttachmentTest : public ::testing::Test
{
protected:
    AttachmentTest()
    {
        auto gain = makeParam ("gain", ParamData::Float, { -48.0f, 48.0f, 0.1f }, 0.0f);
        gain.unit = "dB";
        auto mode = makeParam ("mode", ParamData::Choice, { 0.0f, 2.0f, 1.0f }, 0.0f);
        mode.choices = { "A", "B", "C" };

        juce::Array<ParamData> list;
        list.add (gain);
        list.add (makeParam ("amount", ParamData::Float, { 0.0f, 10.0f }, 2.0f, false));
        list.add (makeParam ("blend", ParamData::Float, { 0.0f, 1.0f }, 0.0f, false));
        list.add (makeParam ("freq", ParamData::Float, ParamData::generateFrequencyRange (20.0f, 20000.0f), 1000.0f, false));
        list.add (makeParam ("toggle", ParamData::Bool, { 0.0f, 1.0f }, 0.0f));
        list.add (makeParam ("steps", ParamData::Int, { -3.0f, 9.0f, 1.0f }, 0.0f));
        list.add (mode);
        list.add (makeParam ("low", ParamData::Float, { 0.0f, 1.0f }, 0.0f));
        list.add (makeParam ("high", ParamData::Float, { 0.0f, 1.0f }, 1.0f));
        list.add (makeParam ("lowN", ParamData::Float, { 0.0f, 10.0f }, 0.0f));
        list.add (makeParam ("highN", ParamData::Float, { 0.0f, 10.0f }, 10.0f));

        manager.addLinkedPair ({ "low", "high", {}, ParameterManager::LinkMode::Gap, 0, 0.0f, 0.2f });
        manager.addLinkedPair ({ "lowN", "highN", {}, ParameterManager::LinkMode::Gap, 1, 0.0f, 0.2f });
        manager.initialise (list, processor, "PARAMETERS");

        // From here on the stand-in is the audio thread.
        audioThread.run ([this] { manager.processPendingChanges(); });
    }

    void setOnAudioThread (const juce::String& id, float value)
    {
        audioThread.run ([&] { manager.setValue (id, value); });
    }

    TestProcessor processor;
    ParameterManager manager;
    AudioThreadStandIn audioThread;
};
} // namespace

//==============================================================================
TEST_F (AttachmentTest, EachAttachmentKeepsItsControlAndTheParameterInStep)
{
    struct Case
    {
        const char* what;
        const char* id;
        MakeAttached makeAttached;
        float before, fromAudioThread, fromMessageThread, fromUser;
    };

    const Case cases[] = {
        { "slider, host parameter", "gain", makeSlider, 6.0f, 12.5f, -3.0f, -6.0f },
        { "slider, hidden parameter", "amount", makeSlider, 4.0f, 7.0f, 9.0f, 3.0f },
        { "linked slider, host parameter", "gain", makeLinkedSlider, 6.0f, 12.5f, -3.0f, -6.0f },
        { "linked slider, hidden parameter", "amount", makeLinkedSlider, 4.0f, 7.0f, 9.0f, 3.0f },
        { "button", "toggle", makeButton, 1.0f, 0.0f, 1.0f, 0.0f },
        { "combo box", "mode", makeComboBox, 1.0f, 2.0f, 0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager.setValue (c.id, c.before);
        const auto attached = c.makeAttached (manager, c.id);
        EXPECT_TRUE (near (attached->shown(), c.before));

        MessageThreadCalls calls;
        manager.addListener (c.id, &calls);
        std::optional<HostRecorder> host;

        if (auto* p = manager.getParameter (c.id))
            host.emplace (p);

        // The audio thread leaves the control alone; the poll moves it later, and
        // moving it does not set the parameter again.
        setOnAudioThread (c.id, c.fromAudioThread);
        EXPECT_TRUE (near (attached->shown(), c.before));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return near (attached->shown(), c.fromAudioThread); }));
        EXPECT_EQ (calls.count.load(), 0);

        if (host)
        {
            EXPECT_EQ (host->sets(), 1);
        }

        // On the message thread the control follows at once.
        manager.setValue (c.id, c.fromMessageThread);
        EXPECT_TRUE (near (attached->shown(), c.fromMessageThread));

        attached->userSets (c.fromUser);
        EXPECT_TRUE (near (manager.getValue (c.id), c.fromUser)) << manager.getValue (c.id);

        manager.removeListener (c.id, &calls);
    }
}

namespace
{
/** A left-button drag over a horizontal slider, through its own mouse handlers. */
void drag (juce::Slider& slider, std::initializer_list<float> xs)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> start (*xs.begin(), 10.0f);

    auto event = [&] (float x)
    {
        return juce::MouseEvent (source, { x, 10.0f }, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &slider, &slider, now, start, now, 1, x != start.x);
    };

    slider.mouseDown (event (*xs.begin()));

    for (auto x : xs)
        slider.mouseDrag (event (x));

    slider.mouseUp (event (*std::prev (xs.end())));
}

template <typename Attachment>
std::unique_ptr<AttachedSlider<Attachment>> sliderWithRoomToDrag (ParameterManager& m, const juce::String& id)
{
    auto attached = std::make_unique<AttachedSlider<Attachment>> (m, id);
    attached->slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    attached->slider.setBounds (0, 0, 200, 20);
    return attached;
}
} // namespace

TEST_F (AttachmentTest, UserChangesAreHostGestures)
{
    struct Case
    {
        const char* what;
        const char* id;
        std::function<void()> act;
        const char* expected;
    };

    auto plain = sliderWithRoomToDrag<pluvex::SliderAttachment> (manager, "gain");
    auto linked = sliderWithRoomToDrag<pluvex::LinkedSliderAttachment> (manager, "gain");
    AttachedButton toggle (manager, "toggle");
    toggle.button.setClickingTogglesState (true);
    AttachedComboBox choice (manager, "mode");

    const Case cases[] = {
        { "slider drag", "gain", [&] { drag (plain->slider, { 20.0f, 60.0f, 150.0f }); }, "begin set end" },
        { "linked slider drag", "gain", [&] { drag (linked->slider, { 150.0f, 60.0f, 20.0f }); }, "begin set end" },
        { "linked slider moved without a drag", "gain", [&] { linked->userSets (5.0f); }, "begin set end" },
        { "button click", "toggle",
          [&]
          {
              toggle.button.triggerClick(); // runs from the message loop
              runMessageLoopUntil ([&] { return manager.getValue ("toggle") == 1.0f; });
          },
          "begin set end" },
        { "combo box choice", "mode", [&] { choice.userSets (2.0f); }, "begin set end" },
    };

    for (const auto& c : cases)
    {
        HostRecorder host (manager.getParameter (c.id));
        c.act();
        EXPECT_EQ (host.heard(), c.expected) << c.what;
    }

    EXPECT_EQ (manager.getValue ("toggle"), 1.0f);
    EXPECT_EQ (manager.getValue ("mode"), 2.0f);
}

TEST_F (AttachmentTest, ComboBoxItemsAreEqualStepsOverTheRange)
{
    struct Shown
    {
        const char* what;
        float value;
        int index;
    };

    // Over 0..1 with three items: A is 0, B is 0.5 and C is 1.
    const Shown shownCases[] = {
        { "a quarter is half-way between A and B: the even index", 0.25f, 0 },
        { "three quarters is half-way between B and C: the even index", 0.75f, 2 },
        { "nearest", 0.4f, 1 },
        { "range end", 1.0f, 2 },
    };

    for (const auto& c : shownCases)
    {
        manager.setValue ("blend", c.value == 1.0f ? 0.0f : 1.0f);
        AttachedComboBox attached (manager, "blend");
        manager.setValue ("blend", c.value);
        EXPECT_EQ (attached.comboBox.getSelectedItemIndex(), c.index) << c.what;
    }

    struct Chosen
    {
        const char* what;
        int numItems, index;
        float value;
    };

    // Over 0..10.
    const Chosen chosenCases[] = {
        { "fourth of five", 5, 3, 7.5f },
        { "last of two", 2, 1, 10.0f },
        { "the only one is the range start", 1, 0, 0.0f },
    };

    for (const auto& c : chosenCases)
    {
        manager.setValue ("amount", 4.0f);
        AttachedComboBox attached (manager, "amount", c.numItems);
        attached.comboBox.setSelectedItemIndex (c.index == 0 ? 1 : 0, juce::dontSendNotification);
        attached.userSets ((float) c.index);
        EXPECT_EQ (manager.getValue ("amount"), c.value) << c.what;
    }

    // A selection cleared by the user is no value: the parameter stays.
    AttachedComboBox attached (manager, "amount");
    manager.setValue ("amount", 5.0f);
    attached.comboBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (manager.getValue ("amount"), 5.0f);
}

TEST_F (AttachmentTest, ButtonIsOnAboveOneHalf)
{
    AttachedButton attached (manager, "blend");

    for (auto [value, on] : { std::pair { 0.51f, true }, { 0.5f, false }, { 1.0f, true }, { 0.0f, false } })
    {
        manager.setValue ("blend", value);
        EXPECT_EQ (attached.button.getToggleState(), on) << value;
    }
}

TEST_F (AttachmentTest, SliderTakesTheRangeAndTextsOfTheParameter)
{
    struct Case
    {
        const char* id;
        double value;
        const char* text;
        const char* typed;
        double typedValue;
    };

    const Case cases[] = {
        { "gain", 3.0, "3.0dB", "2.5dB", 2.5 },
        { "steps", 2.4, "2", "7x", 7.0 },
        { "toggle", 1.0, "On", "y", 1.0 },
        { "toggle", 0.0, "Off", "yes", 0.0 },
        { "mode", 1.0, "B", "c", 2.0 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider;
        const auto range = manager.getParamData (c.id).range;

        {
            pluvex::SliderAttachment attachment (manager, c.id, slider);
            EXPECT_EQ (slider.getMinimum(), range.start) << c.id;
            EXPECT_EQ (slider.getMaximum(), range.end) << c.id;
            EXPECT_EQ (slider.getTextFromValue (c.value), c.text) << c.id;
            EXPECT_EQ (slider.getValueFromText (c.typed), c.typedValue) << c.id;
        }

        // The slider's functions do not depend on the attachment that gave them.
        EXPECT_EQ (slider.getTextFromValue (c.value), c.text) << c.id;
    }

    // The description's conversions and snapping, not a linear range of the same ends.
    juce::Slider frequency;
    pluvex::SliderAttachment frequencyAttachment (manager, "freq", frequency);
    EXPECT_NEAR (frequency.proportionOfLengthToValue (0.5), 632.456, 0.01);
    EXPECT_NEAR (frequency.valueToProportionOfLength (2000.0), 2.0 / 3.0, 0.0001);

    juce::Slider gain;
    pluvex::SliderAttachment gainAttachment (manager, "gain", gain);
    gain.setValue (0.26, juce::sendNotificationSync);
    EXPECT_NEAR (manager.getValue ("gain"), 0.3f, 1.0e-5f);
}

TEST_F (AttachmentTest, LinkedSliderKeepsAGapPairApartAndShowsTheHostTexts)
{
    struct Case
    {
        const char* what;
        const char* id;
        float tried, taken;
    };

    // Both pairs keep a gap of 0.2: in real units over 0..1, in positions over 0..10.
    const Case cases[] = {
        { "first, into the gap at the end", "low", 0.95f, 0.8f },
        { "first, clear of it", "low", 0.3f, 0.3f },
        { "second, into the gap at the start", "high", 0.05f, 0.2f },
        { "second, clear of it", "high", 0.7f, 0.7f },
        { "first, in positions", "lowN", 9.5f, 8.0f },
        { "second, in positions", "highN", 1.0f, 2.0f },
        { "no pair", "gain", 47.0f, 47.0f },
    };

    for (const auto& c : cases)
    {
        AttachedSlider<pluvex::LinkedSliderAttachment> attached (manager, c.id);
        attached.userSets (c.tried);
        EXPECT_TRUE (near (attached.shown(), c.taken)) << c.what << ": " << attached.shown();
        EXPECT_TRUE (near (manager.getValue (c.id), c.taken)) << c.what;
    }

    // The host parameter's texts, the value snapped first (0.26 is 0.3 at steps of 0.1).
    juce::Slider gain;
    pluvex::LinkedSliderAttachment gainAttachment (manager, "gain", gain);
    EXPECT_EQ (gain.getTextFromValue (0.26), "0.3dB");
    EXPECT_NEAR (gain.getValueFromText ("2.54dB"), 2.5, 1.0e-5);

    // A parameter the host does not see has no host texts: the description's instead.
    juce::Slider amount;
    pluvex::LinkedSliderAttachment amountAttachment (manager, "amount", amount);
    EXPECT_EQ (amount.getTextFromValue (3.0), "3.0");
}

TEST_F (AttachmentTest, AttachmentsComeAndGoWhileTheAudioThreadSetsValues)
{
    const juce::StringArray ids { "gain", "amount", "toggle", "mode" };
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };

    std::thread audio ([&]
    {
        for (int i = 0; ! stop; ++i)
        {
            manager.processPendingChanges();

            for (const auto& id : ids)
                manager.setValue (id, (float) (i % 3));

            ++rounds;
        }
    });

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        std::vector<std::unique_ptr<Attached>> attached;
        attached.push_back (makeSlider (manager, "gain"));
        attached.push_back (makeLinkedSlider (manager, "amount"));
        attached.push_back (makeButton (manager, "toggle"));
        attached.push_back (makeComboBox (manager, "mode"));

        // Alive while the audio thread goes round at least once more.
        const auto seen = rounds.load();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rounds.load() > seen; }));
    }

    stop = true;
    audio.join();

    EXPECT_FALSE (pluvex::ParameterManagerAttachment::isPolling());
}

TEST_F (AttachmentTest, TheAudioThreadPostsNoMessage)
{
    if (! WriteCounter::isAvailable())
        GTEST_SKIP() << WriteCounter::unavailableReason;

    const auto attachedSlider = makeSlider (manager, "gain");
    const auto attachedLinked = makeLinkedSlider (manager, "amount");
    const auto attachedButton = makeButton (manager, "toggle");
    const auto attachedComboBox = makeComboBox (manager, "mode");

    struct Updater final : public juce::AsyncUpdater
    {
        ~Updater() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { handled = true; }
        bool handled = false;
    } updater;

    int writesOfAPost = -1, writesOfChanges = -1;

    audioThread.run ([&]
    {
        // What posting a message costs here, so that the count below means something.
        {
            WriteCounter::Scope scope;
            updater.triggerAsyncUpdate();
            writesOfAPost = scope.count();
        }

        const juce::String gain ("gain"), amount ("amount"), toggle ("toggle"), mode ("mode");
        WriteCounter::Scope scope;

        for (int block = 0; block < 100; ++block)
        {
            manager.setValue (gain, (float) block / 10.0f);
            manager.setValue (amount, (float) block / 20.0f);
            manager.setValue (toggle, (float) (block % 2));
            manager.setValue (mode, (float) (block % 3));
            manager.processPendingChanges();
        }

        writesOfChanges = scope.count();
    });

    EXPECT_GE (writesOfAPost, 1);
    EXPECT_EQ (writesOfChanges, 0);

    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        return updater.handled && near (attachedSlider->shown(), 9.9f) && near (attachedLinked->shown(), 4.95f)
               && attachedButton->shown() == 1.0f && attachedComboBox->shown() == 0.0f;
    }));
}

TEST_F (AttachmentTest, ThePollRunsOnlyWhileAnAttachmentExists)
{
    EXPECT_FALSE (pluvex::ParameterManagerAttachment::isPolling());

    {
        auto first = makeSlider (manager, "gain");
        EXPECT_TRUE (pluvex::ParameterManagerAttachment::isPolling());

        auto second = makeButton (manager, "toggle");
        first.reset();
        EXPECT_TRUE (pluvex::ParameterManagerAttachment::isPolling());
    }

    EXPECT_FALSE (pluvex::ParameterManagerAttachment::isPolling());

    // The last attachment destroyed by its own control's listener, inside the poll.
    struct DetachOnChange final : public juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider*) override { attachment.reset(); }
        std::unique_ptr<pluvex::SliderAttachment> attachment;
    } detach;

    juce::Slider gain;
    detach.attachment = std::make_unique<pluvex::SliderAttachment> (manager, "gain", gain);
    gain.addListener (&detach);

    setOnAudioThread ("gain", 20.0f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return detach.attachment == nullptr; }));
    EXPECT_FALSE (pluvex::ParameterManagerAttachment::isPolling());
    gain.removeListener (&detach);
}
