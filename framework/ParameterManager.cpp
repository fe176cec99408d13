/*
 * Keeps a plugin's parameters, both those the host sees and hidden ones, behind one set of id
 * lookups, and carries their changes between threads. Setup runs in a fixed order: linked pairs
 * first, then descriptions, then initialise, which builds the framework state. A change made off
 * the audio thread calls its listeners at once and leaves its id in queueA. processPendingChanges,
 * run on the audio thread, replays those ids, moves linked partners and passes the ids through
 * queueB to onValueChanged. Queues carry ids, not values, so each replay reads the newest value.
 * State and preset loading use two flags that hold back linking and the record of current values.
 */
#include "framework/ParameterManager.h"
#include "framework/ValueTreeBlob.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <stdexcept>

namespace pluvex
{
namespace
{
using ParamData = ParameterManager::ParamData;

// The default text functions read the unit and choices of the description that
// holds them at the time they are called; a copy gets functions bound to itself.
struct DefaultFloatToText
{
    // A raw pointer to the enclosing description, so a plain copy of the functor would still read
    // the old owner; ParamData's copy operations rebind it.
    const ParamData* owner;
    // One decimal plus the unit as written: 3.14 with unit " dB" gives "3.1 dB". The requested
    // maximum length is ignored.
    juce::String operator() (float value, int) const { return juce::String (value, 1) + owner->unit; }
};

struct DefaultIntToText
{
    const ParamData* owner;

    juce::String operator() (int value, int) const
    {
        // Negative and too large indices fall through to the plain number, which also serves
        // integers without choices.
        if (juce::isPositiveAndBelow (value, owner->choices.size()))
            return owner->choices[value];

        return juce::String (value);
    }
};

struct DefaultTextToInt
{
    const ParamData* owner;

    int operator() (const juce::String& text) const
    {
        // Labels are tried before numbers, and the first match wins. With choices "2x" and "4x",
        // the text "4X" gives index 1, not the number 4.
        for (int i = 0; i < owner->choices.size(); ++i)
            if (owner->choices[i].equalsIgnoreCase (text))
                return i;

        // Reads the leading digits and ignores what follows; text that doesn't start with a number
        // gives 0.
        return text.trimStart().getIntValue();
    }
};

// Undoes the default float text by reading the leading number and ignoring the unit: "440.0 Hz"
// gives 440, and text without a leading number gives 0.
float defaultTextToFloat (const juce::String& text)
{
    return text.trimStart().getFloatValue();
}

juce::String defaultBoolToText (bool value, int)
{
    return value ? "On" : "Off";
}

bool defaultTextToBool (const juce::String& text)
{
    // Any other text counts as off, so unrecognised input can't switch a parameter on.
    return text.equalsIgnoreCase ("On") || text.equalsIgnoreCase ("Y");
}

// Replaces a function only when the source holds exactly the default functor type. A custom
// function gives a null target here and stays as it was copied.
template <typename Functor, typename Function>
void rebind (Function& mine, const Function& theirs, const ParamData* self)
{
    if (theirs.template target<Functor>() != nullptr)
        mine = Functor { self };
}

// The state tree holds hidden values in children of this type, under the two param_ properties.
// Host parameters use the id and value properties instead, and renaming any of these would make
// saved states unreadable.
const juce::Identifier hiddenParamType ("hidden_param");
const juce::Identifier paramNameProperty ("param_name");
const juce::Identifier paramValueProperty ("param_val");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

// This has to match the type name that the framework gives its own parameter children, since
// keepFiniteHostValues picks them out by it.
const juce::Identifier hostParamType ("PARAM");

// Names the root property that stores a pair's distance: link id "width" is kept under
// "width_delta".
juce::Identifier linkDeltaProperty (const juce::String& linkId)
{
    return juce::Identifier (linkId + "_delta");
}

/** Holds the message-manager lock while the state tree is written or replaced off the
    message thread, where all its other writers run. Without a message manager there is
    no such thread to wait for, and on it (or with the lock held) nothing to wait for. */
class StateTreeLock
{
public:
    // Nested use is fine: writeState holds one of these while writeHiddenParameters makes another,
    // which finds the lock already held and takes nothing.
    StateTreeLock()
    {
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            if (! mm->currentThreadHasLockedMessageManager())
                lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;
};

/** The framework's parameter state copies host values into its tree from a timer of
    its own, every 20 to 500 ms for as long as it lives, and that timer keeps the
    framework's timer thread and the message thread waking while nothing changes.
    Nothing here reads host values from the live tree: every state that leaves the
    manager is taken through copyState, which copies them first. So the timer is
    stopped. It is a private base of the class; the C-style cast is the language's one
    conversion to an inaccessible base, and the timer is restarted only from its own
    callback, which then never runs. */
void stopFlushTimer (juce::AudioProcessorValueTreeState& state)
{
    // If Timer were not a base, the C-style cast below would still compile, but as a
    // reinterpretation of unrelated memory. This turns that case into a compile error.
    static_assert (std::is_base_of_v<juce::Timer, juce::AudioProcessorValueTreeState>);
    ((juce::Timer&) state).stopTimer();
}

/** A stored value as a parameter value; nothing when it is NaN, infinite or beyond
    what a float holds. */
std::optional<float> finiteFloat (const juce::var& stored)
{
    const auto value = (double) stored;

    // The range is checked on the double, before narrowing: 1e300 is finite as a double but has no
    // float value.
    if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) value;
}

/** What every kind of parameter takes from its description alike: no unit label, the
    description's category and its meta and automation flags, never inverted. */
template <typename Attributes>
Attributes describedAttributes (const ParamData& d)
{
    // The label stays empty because the default float text already carries the unit. The category
    // is cast straight to the framework's enum, so the description must hold one of that enum's
    // values.
    return Attributes().withLabel ({})
        .withCategory (static_cast<juce::AudioProcessorParameter::Category> (d.category))
        .withMeta (d.isMeta)
        .withAutomatable (d.isAutomatable)
        .withInverted (false);
}
} // namespace

//==============================================================================
ParameterManager::ParamData::ParamData()
{
    // Three of the defaults point at this object, which is why copying needs the hand-written
    // operations below.
    floatToText = DefaultFloatToText { this };
    textToFloat = defaultTextToFloat;
    boolToText = defaultBoolToText;
    textToBool = defaultTextToBool;
    intToText = DefaultIntToText { this };
    textToInt = DefaultTextToInt { this };
}

// The atomic current value can't be copied by the language, so the plain fields are copied as a
// base and the atomic is loaded separately. The copied default functions still point at the other
// object until they are rebound.
ParameterManager::ParamData::ParamData (const ParamData& other)
    : detail::ParamFields (other),
      currentValue (other.currentValue.load (std::memory_order_relaxed))
{
    bindDefaultsLike (other);
}

ParameterManager::ParamData& ParameterManager::ParamData::operator= (const ParamData& other)
{
    detail::ParamFields::operator= (other);
    currentValue.store (other.currentValue.load (std::memory_order_relaxed), std::memory_order_relaxed);
    bindDefaultsLike (other);
    return *this;
}

// Must run after the fields have been copied, since it overwrites the copied defaults. The bool
// functions and the text-to-float default keep no owner and need no rebinding.
void ParameterManager::ParamData::bindDefaultsLike (const ParamData& other)
{
    rebind<DefaultFloatToText> (floatToText, other.floatToText, this);
    rebind<DefaultIntToText> (intToText, other.intToText, this);
    rebind<DefaultTextToInt> (textToInt, other.textToInt, this);
}

// Builds a range in which equal steps of position are equal musical intervals. The start must be
// above zero and the end above the start, or the logarithm and the division by octaves break down.
// From 20 to 20480 there are 10 octaves, so position 0.5 is 20 * 2^5 = 640.
juce::NormalisableRange<float> ParameterManager::ParamData::generateFrequencyRange (float start, float end,
                                                                                    float lowestPosition,
                                                                                    float highestPosition)
{
    const auto octaves = std::log2 (end / start);
    // The two limits may come in either order and are held within 0 to 1.
    const auto lo = juce::jlimit (0.0f, 1.0f, juce::jmin (lowestPosition, highestPosition));
    const auto hi = juce::jlimit (0.0f, 1.0f, juce::jmax (lowestPosition, highestPosition));

    auto toValue = [octaves] (float s, float, float p) { return s * std::exp2 (octaves * p); };
    // The value is clamped before the logarithm, so zero or a negative frequency maps to position
    // 0 instead of a NaN or infinity.
    auto toPosition = [octaves] (float s, float e, float v)
    {
        return std::log2 (juce::jlimit (s, e, v) / s) / octaves;
    };
    // Legal values may cover less than the whole range. With limits 0.1 and 0.9 on 20 to 20480,
    // the value 20 sits at position 0, is moved to 0.1 and becomes 40; the top legal value is
    // 10240.
    auto snap = [=] (float s, float e, float v)
    {
        return toValue (s, e, juce::jlimit (lo, hi, toPosition (s, e, v)));
    };

    // The order of the functions matters to the framework: position to value, value to position,
    // then snapping.
    return { start, end, toValue, toPosition, snap };
}

//==============================================================================
bool ParameterManager::IdQueue::push (const juce::String& id) noexcept
{
    // The slot is published when this scope object is destroyed, so the id is in place before a
    // reader can see it. The fifo allows one writer at a time.
    const auto scope = fifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;

    // A single free slot can be reported in either block, depending on where the ring wraps.
    slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = id;
    return true;
}

// Returns false and leaves the id untouched when nothing waits. Only one thread may read, and the
// slot is handed back for writing when the scope ends, after the copy.
bool ParameterManager::IdQueue::pop (juce::String& id) noexcept
{
    const auto scope = fifo.read (1);

    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;

    id = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    return true;
}

//==============================================================================
ParameterManager::ParameterManager() = default;

// Both registrations are undone while the state still exists, so neither the tree nor a parameter
// can call back into a manager that is being destroyed. Without initialise there is nothing to
// undo.
ParameterManager::~ParameterManager()
{
    if (valueTreeState != nullptr)
    {
        valueTreeState->state.removeListener (this);

        for (auto& [id, entry] : entries)
            if (entry->parameter != nullptr)
                valueTreeState->removeParameterListener (id, this);
    }
}

// Pairs must be known before the parameters they name are added, because addParameter sets the
// meta flag from the pairs present at that moment.
void ParameterManager::addLinkedPair (LinkedPair pair)
{
    jassert (valueTreeState == nullptr);
    linkedPairs.push_back (std::move (pair));
}

bool ParameterManager::isLinked (const juce::String& id) const
{
    for (const auto& pair : linkedPairs)
        if (pair.firstId == id || pair.secondId == id || pair.linkId == id)
            return true;

    return false;
}

// The text functions capture the description by reference, so callers must pass one that outlives
// the parameter, never a temporary.
std::unique_ptr<juce::RangedAudioParameter> ParameterManager::createFrameworkParameter (const ParamData& d)
{
    const juce::ParameterID parameterId { d.id, d.versionHint };

    switch (d.type)
    {
        case ParamData::Bool:
            // juce::AudioParameterBool keeps whatever fraction a host sets, and a state
            // then restores only those whose on/off meaning changed, so a host reads back
            // another value than it saved. A one-step 0..1 range snaps every value set to
            // 0 or 1 (at least one half is on), and the flags keep it an on/off switch.
            return std::make_unique<juce::AudioProcessorValueTreeState::Parameter> (
                parameterId, d.name, juce::NormalisableRange<float> { 0.0f, 1.0f, 1.0f },
                d.defaultValue != 0.0f ? 1.0f : 0.0f,
                describedAttributes<juce::AudioProcessorValueTreeStateParameterAttributes> (d)
                    .withStringFromValueFunction ([&d] (float v, int length) { return d.boolToText (v >= 0.5f, length); })
                    .withValueFromStringFunction ([&d] (const juce::String& t) { return d.textToBool (t) ? 1.0f : 0.0f; })
                    .withDiscrete (true)
                    .withBoolean (true));

        // The range ends and the default are truncated to whole numbers.
        case ParamData::Int:
            return std::make_unique<juce::AudioParameterInt> (
                parameterId, d.name, (int) d.range.start, (int) d.range.end, (int) d.defaultValue,
                describedAttributes<juce::AudioParameterIntAttributes> (d)
                    .withStringFromValueFunction ([&d] (int v, int length) { return d.intToText (v, length); })
                    .withValueFromStringFunction ([&d] (const juce::String& t) { return d.textToInt (t); }));

        case ParamData::Float:
            return std::make_unique<juce::AudioProcessorValueTreeState::Parameter> (
                parameterId, d.name, d.range, d.defaultValue,
                describedAttributes<juce::AudioProcessorValueTreeStateParameterAttributes> (d)
                    .withStringFromValueFunction ([&d] (float v, int length) { return d.floatToText (v, length); })
                    .withValueFromStringFunction ([&d] (const juce::String& t) { return d.textToFloat (t); })
                    .withDiscrete (false)
                    .withBoolean (false));

        // The default is an index into the choices, and the text goes through the same integer
        // functions as an Int parameter; the default ones look labels up in the choices.
        case ParamData::Choice:
            return std::make_unique<juce::AudioParameterChoice> (
                parameterId, d.name, d.choices, (int) d.defaultValue,
                describedAttributes<juce::AudioParameterChoiceAttributes> (d)
                    .withStringFromValueFunction ([&d] (int v, int length) { return d.intToText (v, length); })
                    .withValueFromStringFunction ([&d] (const juce::String& t) { return d.textToInt (t); }));
    }

    // A type outside the enum gives no parameter. addParameter then adds nothing to the layout,
    // and a hidden entry is left without a value.
    return {};
}

void ParameterManager::addParameter (ParamData description)
{
    jassert (valueTreeState == nullptr);

    // Moving a linked parameter, or its link switch, can move another one, which the host is told
    // through the meta flag.
    if (isLinked (description.id))
        description.isMeta = true;

    // Starts the record of the previous value at the default, so that the first linked move and
    // the first preset load have a real value to work from.
    description.currentValue = description.defaultValue;

    // The framework parameter's text functions call the stored description, which
    // lives as long as the manager; a repeated id keeps the first description in the
    // map, so its framework parameter gets a description of its own.
    const ParamData* stored = nullptr;
    Entry* entry = nullptr;

    // Entries are held by pointer, so their addresses stay fixed while the map grows; handles and
    // text functions rely on this.
    if (auto found = entries.find (description.id); found == entries.end())
    {
        auto created = std::make_unique<Entry> (description);
        entry = created.get();
        stored = &entry->description;
        entries.emplace (description.id, std::move (created));
    }
    else
    {
        repeatedDescriptions.push_back (std::make_unique<ParamData> (description));
        stored = repeatedDescriptions.back().get();
    }

    // Built for hidden descriptions too, as the test of whether the type is known. A hidden one's
    // parameter is dropped at the end of this call.
    auto parameter = createFrameworkParameter (*stored);

    if (entry != nullptr)
    {
        entry->isHidden = ! description.isHostParameter;

        if (entry->isHidden && parameter != nullptr)
        {
            entry->hasHiddenValue = true;
            entry->hiddenValue = description.defaultValue;
        }
    }

    if (description.isHostParameter && parameter != nullptr)
        layout.add (std::move (parameter));

    // Queues the new entry so that the first processPendingChanges reports its starting value to
    // onValueChanged.
    if (entry != nullptr)
        pushOntoQueueB (*entry);
}

// Call once, before any state is read or written. The layout is moved into the framework state
// here, so parameters can't be added afterwards.
void ParameterManager::initialise (juce::Array<ParamData> descriptions, juce::AudioProcessor& processor,
                                   const juce::Identifier& type)
{
    jassert (valueTreeState == nullptr);

    for (const auto& d : descriptions)
        addParameter (d);

    // Kept so that setStateFromBinary can turn away a tree of another type.
    stateType = type;
    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr, type,
                                                                            std::move (layout));
    stopFlushTimer (*valueTreeState);

    for (auto& [id, entry] : entries)
    {
        if (entry->isHidden)
            continue;

        // These pointers are cached once so that later reads need no second lookup in the
        // framework. They stay null when no parameter exists for the id.
        entry->parameter = valueTreeState->getParameter (id);
        entry->rawValue = valueTreeState->getRawParameterValue (id);

        if (entry->parameter != nullptr)
            valueTreeState->addParameterListener (id, this);
    }

    // Reserves room up front so that collecting ids in processPendingChanges doesn't allocate on
    // the audio thread.
    changedThisBlock.ensureStorageAllocated ((int) entries.size() + descriptions.size());

    for (auto& [id, entry] : entries)
    {
        if (! entry->hasHiddenValue)
            continue;

        // Gives each hidden value its child in the tree from the start, holding the default, so
        // the tree is complete before the first save.
        juce::ValueTree child (hiddenParamType);
        child.setProperty (paramNameProperty, id, nullptr);
        child.setProperty (paramValueProperty, (double) entry->hiddenValue.load(), nullptr);
        valueTreeState->state.appendChild (child, nullptr);
    }

    // This registration is what makes replaceState reach valueTreeRedirected, where hidden values
    // are read back.
    valueTreeState->state.addListener (this);
}

//==============================================================================
ParameterManager::Entry* ParameterManager::findEntry (const juce::String& id) const noexcept
{
    const auto found = entries.find (id);
    return found != entries.end() ? found->second.get() : nullptr;
}

void ParameterManager::throwUnknown (const juce::String& id)
{
    throw std::out_of_range ("No parameter with id " + id.toStdString());
}

// A host entry counts as holding a value even without a framework parameter; it then reads as 0.
bool ParameterManager::holdsValue (const Entry& e) noexcept
{
    return ! e.isHidden || e.hasHiddenValue;
}

// An unknown id throws on other threads but returns null on the audio thread, so callers must
// handle null.
ParameterManager::Entry* ParameterManager::lookUp (const juce::String& id) const
{
    if (auto* e = findEntry (id))
        return e;

    // An exception on the audio thread would end the host's process.
    if (isOnAudioThread())
        return nullptr;

    throwUnknown (id);
}

ParameterManager::Entry* ParameterManager::lookUpValue (const juce::String& id) const
{
    auto* e = lookUp (id);

    if (e == nullptr || holdsValue (*e))
        return e;

    // A hidden description of no known type holds no value.
    if (isOnAudioThread())
        return nullptr;

    throwUnknown (id);
}

// The framework's range is preferred because it can differ from the description's: an on/off
// parameter uses 0 to 1 in one step whatever the description says.
const juce::NormalisableRange<float>& ParameterManager::rangeOf (const Entry& e) const
{
    return e.parameter != nullptr ? e.parameter->getNormalisableRange() : e.description.range;
}

// Gives the value in real units. A host entry has no raw value before initialise and then reads as
// 0.
float ParameterManager::valueOf (const Entry& e) const noexcept
{
    if (e.isHidden)
        return e.hiddenValue.load();

    return e.rawValue != nullptr ? e.rawValue->load() : 0.0f;
}

float ParameterManager::normalisedValueOf (const Entry& e) const noexcept
{
    if (e.isHidden)
        return e.description.range.convertTo0to1 (e.hiddenValue.load());

    if (e.parameter == nullptr)
        return 0.0f;

    const auto& range = e.parameter->getNormalisableRange();
    // Snapped first, so the position matches a legal value: in a range of 0 to 10 with step 1, a
    // raw 3.4 reads as 0.3, not 0.34.
    return range.convertTo0to1 (range.snapToLegalValue (valueOf (e)));
}

// Takes real units and drops NaN and infinity. A host parameter goes through the framework, which
// comes back through parameterChanged; a hidden one has no such route and calls changed itself.
void ParameterManager::setValueOf (Entry& e, float value)
{
    if (! std::isfinite (value))
        return;

    if (! e.isHidden)
    {
        if (e.parameter != nullptr)
            e.parameter->setValueNotifyingHost (e.parameter->convertTo0to1 (value));

        return;
    }

    // Stored before changed runs, because linking and the later replay read the value from the
    // entry, not from the argument.
    e.hiddenValue = value;
    changed (e, value);
}

void ParameterManager::setNormalisedValueOf (Entry& e, float value)
{
    if (! std::isfinite (value))
        return;

    if (! e.isHidden)
    {
        // Snapped first, so that the host is told the value the parameter holds (an
        // on/off parameter holds 0 or 1, whatever fraction it is given).
        if (auto* p = e.parameter)
            p->setValueNotifyingHost (p->convertTo0to1 (p->convertFrom0to1 (value)));

        return;
    }

    // Clamped before conversion: in a range of 0 to 10, position 1.4 becomes 1 and stores 10.
    const auto realValue = e.description.range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, value));
    e.hiddenValue = realValue;
    changed (e, realValue);
}

float ParameterManager::getValue (const juce::String& id) const
{
    const auto* e = lookUpValue (id);
    return e != nullptr ? valueOf (*e) : 0.0f;
}

float ParameterManager::getValueNormalised (const juce::String& id) const
{
    const auto* e = lookUpValue (id);
    return e != nullptr ? normalisedValueOf (*e) : 0.0f;
}

void ParameterManager::setValue (const juce::String& id, float value)
{
    if (auto* e = lookUpValue (id))
        setValueOf (*e, value);
}

void ParameterManager::setValueNormalised (const juce::String& id, float value)
{
    if (auto* e = lookUpValue (id))
        setNormalisedValueOf (*e, value);
}

// A handle points straight at the entry and so skips the map lookup on later calls. It must not
// outlive the manager. An unknown id on the audio thread gives an empty handle that reads 0 and
// ignores writes.
ParameterManager::Handle ParameterManager::getHandle (const juce::String& id)
{
    if (auto* e = lookUpValue (id))
        return { *this, *e };

    return {};
}

//==============================================================================
float ParameterManager::Handle::getValue() const noexcept
{
    return entry != nullptr ? manager->valueOf (*entry) : 0.0f;
}

float ParameterManager::Handle::getValueNormalised() const noexcept
{
    return entry != nullptr ? manager->normalisedValueOf (*entry) : 0.0f;
}

void ParameterManager::Handle::setValue (float value) noexcept
{
    if (entry != nullptr)
        manager->setValueOf (*entry, value);
}

void ParameterManager::Handle::setValueNormalised (float value) noexcept
{
    if (entry != nullptr)
        manager->setNormalisedValueOf (*entry, value);
}

//==============================================================================
juce::RangedAudioParameter* ParameterManager::getParameter (const juce::String& id) const
{
    const auto* e = lookUp (id);
    return e != nullptr ? e->parameter : nullptr;
}

ParameterManager::ParamData ParameterManager::getParamData (const juce::String& id) const
{
    // The copy takes the current value by an atomic load.
    if (const auto* e = lookUp (id))
        return e->description;

    return {};
}

// Hidden parameters have no framework parameter, so gestures on them do nothing.
void ParameterManager::beginChangeGesture (const juce::String& id)
{
    if (auto* e = lookUp (id); e != nullptr && e->parameter != nullptr)
        e->parameter->beginChangeGesture();
}

void ParameterManager::endChangeGesture (const juce::String& id)
{
    if (auto* e = lookUp (id); e != nullptr && e->parameter != nullptr)
        e->parameter->endChangeGesture();
}

void ParameterManager::addListener (const juce::Identifier& id, Listener* listener)
{
    auto* e = lookUp (id.toString());

    if (e == nullptr || listener == nullptr)
        return;

    // Waits for any listener call in progress for this id. The audio thread only tries this lock,
    // so holding it delays its calls to these listeners but doesn't block it.
    const juce::ScopedLock lock (e->listenerLock);
    e->listeners.add (listener);
}

// Calls are made with the lock held, so once this returns no other thread is still inside the
// listener for this id. The lock can be taken again by its holder, so a listener may remove itself
// from its own callback.
void ParameterManager::removeListener (const juce::Identifier& id, Listener* listener)
{
    if (auto* e = lookUp (id.toString()))
    {
        const juce::ScopedLock lock (e->listenerLock);
        e->listeners.remove (listener);
    }
}

//==============================================================================
bool ParameterManager::isOnAudioThread() const noexcept
{
    const auto audioThread = audioThreadId.load();
    // Until the first processPendingChanges no audio thread is known, so every change takes the
    // queued path.
    return audioThread != nullptr && audioThread == juce::Thread::getCurrentThreadId();
}

void ParameterManager::pushOntoQueueA (Entry& e) noexcept
{
    // An id waits at most once, however often it changes. Setting 0.2 and then 0.5 before the next
    // block leaves one entry, and the replay reads 0.5.
    if (e.waitingInQueueA.exchange (true))
        return;

    // Any thread may push here, while the ring takes one writer at a time. The audio thread reads
    // without this lock.
    const juce::SpinLock::ScopedLockType lock (queueAWriteLock);

    // With the ring full the flag is cleared again; otherwise the id would count as waiting and
    // later changes could never queue it.
    if (! queueA.push (e.description.id))
        e.waitingInQueueA = false;
}

// Needs no write lock: pushes come from setup and from the audio thread, which is also the reader.
void ParameterManager::pushOntoQueueB (Entry& e) noexcept
{
    if (e.waitingInQueueB.exchange (true))
        return;

    if (! queueB.push (e.description.id))
        e.waitingInQueueB = false;
}

void ParameterManager::parameterChanged (const juce::String& id, float value)
{
    if (auto* e = lookUp (id))
        changed (*e, value);
}

// Off the audio thread this only tells the listeners and queues the id; linking and the current
// value wait for the replay. Listeners therefore hear such a change twice, once on the setting
// thread and once on the audio thread.
void ParameterManager::changed (Entry& e, float value)
{
    const auto& id = e.description.id;

    if (! isOnAudioThread())
    {
        {
            const juce::ScopedLock lock (e.listenerLock);
            e.listeners.call ([&] (Listener& l) { l.parameterChanged (id, value); });
        }

        pushOntoQueueA (e);
        return;
    }

    callListenersOnAudioThread (e, value);

    // Has to come before the current value is stored below, since updatePair reads that value as
    // the previous one to find how far the parameter moved. A state being restored brings its own
    // values and distances, so linking is held back.
    if (! loadingState)
        updateLinkedParameters (id);

    // Left alone during a preset load, because loadPresetState puts parameters that presets don't
    // store back to this value.
    if (! loadingPreset)
        e.description.currentValue.store (value, std::memory_order_relaxed);

    pushOntoQueueB (e);
}

void ParameterManager::callListenersOnAudioThread (Entry& e, float value) noexcept
{
    // Another thread holding the lock may be in the middle of the same id's listeners
    // (or adding one): the audio thread never waits for it, and owes the call instead.
    const juce::ScopedTryLock lock (e.listenerLock);

    if (! lock.isLocked())
    {
        // Counts entries, not missed calls, so several misses for one id are settled by a single
        // call.
        if (! std::exchange (e.listenersOwedOnAudioThread, true))
            ++listenerCallsOwed;

        return;
    }

    // This call settles one that was owed.
    if (std::exchange (e.listenersOwedOnAudioThread, false))
        --listenerCallsOwed;

    const auto& id = e.description.id;
    e.listeners.call ([&] (Listener& l) { l.parameterChanged (id, value); });
}

// Meant to be called once per audio block. Replays queued changes first, then settles owed
// listener calls, then reports to onValueChanged, so linked moves made by the replay are reported
// in the same call.
void ParameterManager::processPendingChanges() noexcept
{
    // Set before the replay, so that changed takes its audio-thread path, and again on each call
    // because the host may switch threads.
    audioThreadId = juce::Thread::getCurrentThreadId();

    juce::String id;

    // Each id waits at most once, so this ends after one pass over the parameters
    // plus whatever other threads add meanwhile, which the ring bounds.
    for (int i = 0; i < IdQueue::capacity && queueA.pop (id); ++i)
    {
        if (auto* e = findEntry (id))
        {
            // Cleared before the value is read. A change landing between the two steps queues the
            // id again; in the reverse order it could be lost.
            e->waitingInQueueA = false;
            changed (*e, valueOf (*e));
        }
    }

    // The listener calls that found their lock held in an earlier block and were not
    // made by the replay above, with the value of now; one still held stays owed.
    if (listenerCallsOwed > 0)
        for (auto& [entryId, entry] : entries)
            if (entry->listenersOwedOnAudioThread)
                callListenersOnAudioThread (*entry, valueOf (*entry));

    for (int i = 0; i < IdQueue::capacity && queueB.pop (id); ++i)
    {
        if (auto* e = findEntry (id))
        {
            e->waitingInQueueB = false;
            // Each id is kept once, so onValueChanged runs once per parameter and call however
            // often its value moved.
            changedThisBlock.addIfNotAlreadyThere (id);
        }
    }

    for (const auto& changedId : changedThisBlock)
    {
        const auto* e = findEntry (changedId);

        // Passes the value of now. A value set from inside this callback goes onto queueB and is
        // reported in the next call.
        if (e != nullptr && e->description.onValueChanged)
            e->description.onValueChanged (valueOf (*e));
    }

    // Empties the list but keeps its storage, so the reservation made in initialise lasts.
    changedThisBlock.clearQuick();
}

//==============================================================================
void ParameterManager::writeHiddenParameters()
{
    const StateTreeLock lock;
    auto& state = valueTreeState->state;

    for (auto& [id, entry] : entries)
    {
        if (! entry->hasHiddenValue)
            continue;

        const auto value = (double) entry->hiddenValue.load();
        // A state loaded from elsewhere may lack this child, in which case a new one is appended
        // below.
        auto child = state.getChildWithProperty (paramNameProperty, id);

        if (child.isValid())
        {
            child.setProperty (paramValueProperty, value, nullptr);
            continue;
        }

        juce::ValueTree newChild (hiddenParamType);
        newChild.setProperty (paramNameProperty, id, nullptr);
        newChild.setProperty (paramValueProperty, value, nullptr);
        state.appendChild (newChild, nullptr);
    }
}

void ParameterManager::writeState (juce::MemoryBlock& destination)
{
    const StateTreeLock lock;
    // Must come before copyState, which copies the tree as it stands; hidden values written later
    // would miss the saved data.
    writeHiddenParameters();

    // copyState first writes the host parameters' current values into the tree.
    const auto flushed = valueTreeState->copyState();
    // Starts at the beginning of the block, so its earlier contents are replaced, not appended to.
    juce::MemoryOutputStream stream (destination, false);
    flushed.writeToStream (stream);
}

// Returns false without touching the live state when the data is empty, unreadable or of another
// tree type.
bool ParameterManager::setStateFromBinary (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    auto tree = ValueTreeBlob::read (data, (size_t) sizeInBytes);

    if (! tree.isValid() || ! tree.hasType (stateType))
        return false;

    const StateTreeLock lock;
    // Works on the incoming tree before the framework sees it.
    keepFiniteHostValues (tree);

    // The earlier flag is saved and put back, so a nested call doesn't end an outer load early.
    const auto wasLoadingState = loadingState.exchange (true);
    valueTreeState->replaceState (tree);
    // Reads from the live tree, so it must follow replaceState.
    readLinkDeltas();
    publishHostValues();
    loadingState = wasLoadingState;
    return true;
}

void ParameterManager::publishHostValues()
{
    // The framework pushes back only the values that changed, so a host that holds
    // another value for an unchanged one (a fraction it set on an on/off parameter, say)
    // would never hear the restored value.
    for (auto& [id, entry] : entries)
        if (auto* p = entry->parameter)
            p->setValueNotifyingHost (p->getValue());
}

// Works like a state load, except that parameters marked as not stored in presets keep the value
// they had before.
bool ParameterManager::loadPresetState (const void* data, int sizeInBytes)
{
    const StateTreeLock lock;
    const auto wasLoadingPreset = loadingPreset.exchange (true);
    const auto applied = setStateFromBinary (data, sizeInBytes);
    loadingPreset = wasLoadingPreset;

    if (! applied)
        return false;

    // The preset may have overwritten these too. With 0.8 recorded and 0.2 in the preset, the
    // parameter goes back to 0.8. The flag is already restored, so these writes count as ordinary
    // changes.
    for (auto& [id, entry] : entries)
        if (! entry->description.storedInPresets)
            setValueOf (*entry, entry->description.currentValue.load());

    for (auto& [id, entry] : entries)
    {
        if (! entry->hasHiddenValue || ! entry->description.storedInPresets)
            continue;

        // Hidden values can also be stored in the host parameters' form, by id and value. The
        // redirect callback reads only the hidden form, so this one is looked up here.
        const auto child = valueTreeState->state.getChildWithProperty (idProperty, id);

        if (child.isValid())
            if (const auto value = finiteFloat (child.getProperty (valueProperty, 0.0)))
                setValueOf (*entry, *value);
    }

    return true;
}

void ParameterManager::keepFiniteHostValues (juce::ValueTree& tree)
{
    // The framework hands a stored value to its parameter as it is, and the host then
    // reads NaN back; such a value counts as not stored, so the parameter keeps its own.
    for (auto child : tree)
    {
        if (! child.hasType (hostParamType) || ! child.hasProperty (valueProperty))
            continue;

        const auto found = entries.find (child.getProperty (idProperty).toString());

        if (found == entries.end() || found->second->isHidden || finiteFloat (child.getProperty (valueProperty)))
            continue;

        // Writes the parameter's present value in place of the unusable one, which makes the
        // coming replacement leave it unchanged.
        child.setProperty (valueProperty, (double) valueOf (*found->second), nullptr);
    }
}

// Runs inside replaceState, once the new tree is in place, and hands its hidden values to their
// entries.
void ParameterManager::valueTreeRedirected (juce::ValueTree& tree)
{
    for (const auto& child : tree)
    {
        if (! child.hasType (hiddenParamType))
            continue;

        const auto name = child.getProperty (paramNameProperty).toString();
        const auto found = entries.find (name);

        if (found == entries.end())
            break;

        // A child without a value property means the default, while one whose value isn't finite
        // leaves the present value alone.
        const auto fallback = (double) found->second->description.defaultValue;

        if (const auto value = finiteFloat (child.getProperty (paramValueProperty, fallback)))
            setValue (name, *value);
    }
}

juce::ValueTree& ParameterManager::getState()
{
    return valueTreeState->state;
}

juce::AudioProcessorValueTreeState& ParameterManager::getValueTreeState()
{
    return *valueTreeState;
}

//==============================================================================
void ParameterManager::writeLinkDelta (LinkedPair& pair, float delta)
{
    pair.delta = delta;
    valueTreeState->state.setProperty (linkDeltaProperty (pair.linkId), (double) delta, nullptr);
}

void ParameterManager::readLinkDeltas()
{
    // A missing or non-finite distance counts as 0.
    for (auto& pair : linkedPairs)
        pair.delta = finiteFloat (valueTreeState->state.getProperty (linkDeltaProperty (pair.linkId), 0.0)).value_or (0.0f);
}

void ParameterManager::setLinked (const juce::String& id, float value, bool normalisedSpace)
{
    if (normalisedSpace)
    {
        // Partner values are computed by adding distances and can leave 0 to 1, hence the clamp.
        setValueNormalised (id, juce::jlimit (0.0f, 1.0f, value));
        return;
    }

    if (auto* e = lookUpValue (id))
        setValueOf (*e, rangeOf (*e).snapToLegalValue (value));
}

// Goes through all pairs because an id may belong to several. Moving a partner comes back here
// through changed, so a move can travel along a chain of pairs.
void ParameterManager::updateLinkedParameters (const juce::String& id)
{
    for (auto& pair : linkedPairs)
        updatePair (pair, id);
}

// Runs only on the audio thread, from changed, when the parameter already has its new value but
// the current value still holds the old one.
void ParameterManager::updatePair (LinkedPair& pair, const juce::String& changedId)
{
    // A pair without a link id has no switch and is always on.
    const auto linkOn = pair.linkId.isEmpty() || getValue (pair.linkId) > 0.5f;
    const auto linkChanged = ! pair.linkId.isEmpty() && changedId == pair.linkId;
    const auto firstChanged = changedId == pair.firstId;
    const auto secondChanged = changedId == pair.secondId;

    // Setting a partner re-enters this method for the same pair; busy stops it from answering its
    // own change.
    if (! (linkChanged || firstChanged || secondChanged) || pair.busy)
        return;

    const auto normalised = pair.space == 1;
    auto valueOfId = [&] (const juce::String& pid)
    {
        return normalised ? getValueNormalised (pid) : getValue (pid);
    };

    const auto* changedEntry = lookUp (changedId);

    if (changedEntry == nullptr)
        return;

    const auto f = valueOfId (pair.firstId);
    const auto s = valueOfId (pair.secondId);
    // Still the value from before this change, put into the pair's space so that it can be
    // subtracted from the new one.
    const auto current = changedEntry->description.currentValue.load();
    const auto previous = normalised ? rangeOf (*changedEntry).convertTo0to1 (current) : current;

    pair.busy = true;

    if (linkOn)
    {
        const auto setFirst = [&] (float v) { setLinked (pair.firstId, v, normalised); };
        const auto setSecond = [&] (float v) { setLinked (pair.secondId, v, normalised); };

        // Switching the link on copies first to second in Same mode, and in Offset and Mirror
        // records the present distance without moving anything. Gap waits until one side moves.
        if (linkChanged)
        {
            if (pair.mode == LinkMode::Same)
                setSecond (f);
            else if (pair.mode == LinkMode::Offset || pair.mode == LinkMode::Mirror)
                writeLinkDelta (pair, f - s);
        }
        else if (secondChanged)
        {
            switch (pair.mode)
            {
                case LinkMode::Same:   setFirst (s); break;
                // Keeps first minus second constant: with a distance of 4, moving second from 2 to
                // 3 moves first from 6 to 7.
                case LinkMode::Offset: setFirst (s + pair.delta); break;
                case LinkMode::Mirror:
                    // Keeps the sum constant. With first 6, second 2 and distance 4, moving second
                    // to 3 makes the distance 4 - 2 * 1 = 2 and first 3 + 2 = 5. The distance must
                    // be updated before first is set from it.
                    writeLinkDelta (pair, pair.delta - 2.0f * (s - previous));
                    setFirst (s + pair.delta);
                    break;
                case LinkMode::Gap:
                    // Acts only when the two come closer than the gap. With first 4, gap 2 and
                    // range start 0, moving second to 5 pushes first to 3. Moving it to 1 would
                    // push first to -1, so first stops at 0 and second is set back to 2.
                    if (s < f + pair.gap)
                    {
                        const auto* first = lookUp (pair.firstId);
                        const auto start = normalised || first == nullptr ? 0.0f : rangeOf (*first).start;
                        auto newFirst = s - pair.gap;
                        auto newSecond = s;

                        if (newFirst < start)
                        {
                            newFirst = start;
                            newSecond = start + pair.gap;
                        }

                        if (newFirst != f) setFirst (newFirst);
                        if (newSecond != s) setSecond (newSecond);
                    }
                    break;
            }
        }
        else if (firstChanged)
        {
            switch (pair.mode)
            {
                case LinkMode::Same:   setSecond (f); break;
                case LinkMode::Offset: setSecond (f - pair.delta); break;
                case LinkMode::Mirror:
                    // The mirrored case from the other side: with second 2 and distance 4, moving
                    // first from 6 to 7 makes the distance 6 and second 1, so the sum stays 8.
                    writeLinkDelta (pair, pair.delta + 2.0f * (f - previous));
                    setSecond (f - pair.delta);
                    break;
                case LinkMode::Gap:
                    // With gap 2 and range end 10, moving first to 9 would need second at 11;
                    // second stops at 10 and first is set back to 8.
                    if (f > s - pair.gap)
                    {
                        const auto* second = lookUp (pair.secondId);
                        const auto end = normalised || second == nullptr ? 1.0f : rangeOf (*second).end;
                        auto newSecond = f + pair.gap;
                        auto newFirst = f;

                        if (newSecond > end)
                        {
                            newSecond = end;
                            newFirst = end - pair.gap;
                        }

                        if (newSecond != s) setSecond (newSecond);
                        if (newFirst != f) setFirst (newFirst);
                    }
                    break;
            }
        }
    }

    // Cleared only after both sides are set, as each set can call back into this pair.
    pair.busy = false;
}

} // namespace pluvex
