#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace pluvex
{
namespace detail
{
/** The data of a parameter description; ParamData adds the copy rules. */
struct ParamFields
{
    enum Type : std::int32_t
    {
        Bool = 0,
        Int = 1,
        Float = 2,
        Choice = 3
    };

    Type type = Float;
    juce::String name;
    juce::String id;
    juce::String unit;
    juce::StringArray choices;
    juce::NormalisableRange<float> range { 0.0f, 1.0f };
    float defaultValue = 0.0f;
    bool storedInPresets = true;
    bool isHostParameter = true;
    std::function<juce::String (float, int)> floatToText;
    std::function<float (const juce::String&)> textToFloat;
    std::function<juce::String (bool, int)> boolToText;
    std::function<bool (const juce::String&)> textToBool;
    std::function<juce::String (int, int)> intToText;
    std::function<int (const juce::String&)> textToInt;
    bool isMeta = false;
    bool isAutomatable = true;
    std::int32_t versionHint = 1;
    std::int32_t category = 0;
    std::function<void (float)> onValueChanged;
};
} // namespace detail

/** The one place where a processor's parameters live at run time.

    Host parameters are JUCE parameters inside an AudioProcessorValueTreeState; the
    others are hidden values held here and saved beside them in the state tree as
    "hidden_param" children. Any thread may read and set any parameter by its id;
    each change reaches the id's listeners at once on the changing thread, then
    again on the audio thread, and each description's onValueChanged runs on the
    audio thread at most once per block with the value of that moment.

    Threading:
    - getValue, getValueNormalised, setValue, setValueNormalised, the gestures and
      the listener calls: any thread. Code on the audio thread uses Handles, found
      once beforehand, so that it never searches for an id.
    - processPendingChanges: the audio thread only (whichever thread calls it is
      taken as the audio thread from then on).
    - writeState, writeHiddenParameters, setStateFromBinary and loadPresetState: any
      thread but the audio thread. Off the message thread they hold the message-manager
      lock, because every other writer of the state tree runs on the message thread:
      the framework's timer that flushes host values into it (in a Linux plug-in that
      is the wrapper's own message thread, while the host calls from its thread), the
      editor, the page requests and the preset manager. So a host that saves or
      restores from its own thread waits until the message thread is between messages.
    - initialise, addParameter, addLinkedPair and getState: the message thread (or the
      thread that owns the processor while it is built).
    Queue A (changes made off the audio thread) is a ring with one reader, the audio
    thread, and writers serialised by a short spin lock that the audio thread never
    takes once it is known. A parameter waits in each queue at most once, so a full
    queue never loses a change. Listeners are called under their id's re-entrant
    lock, which addListener and removeListener take too; the audio thread only tries
    it, and while another thread holds it (calling the same id's listeners, say) the
    audio thread's call of those listeners waits for a later block, where it is made
    with the value of that moment.

    An id that is no parameter raises std::out_of_range from every operation that
    takes an id, except on the audio thread, where an exception would end the host:
    there such an id reads as 0 and setting it does nothing.

    On/off host parameters hold exactly 0 or 1 whatever a host sets (at least one half
    is on), and a restored state is announced to the host for every host parameter.
*/
class ParameterManager : public juce::AudioProcessorValueTreeState::Listener,
                         private juce::ValueTree::Listener
{
public:
    //==============================================================================
    /** The plain description of one parameter. Copying copies every field; default
        text functions of a copy read the copy's own unit and choices. */
    struct ParamData : public detail::ParamFields
    {
        ParamData();
        ParamData (const ParamData& other);
        ParamData& operator= (const ParamData& other);

        /** The last value the manager saw on the audio thread, left unchanged while a
            preset loads. Written there and read anywhere, so atomic; copies take the
            value it holds at that moment. */
        std::atomic<float> currentValue { 0.0f };

        /** A logarithmic range from start to end. Snapping clamps the value's position
            (0..1) to [lowestPosition, highestPosition]. */
        static juce::NormalisableRange<float> generateFrequencyRange (float start, float end,
                                                                      float lowestPosition = 0.0f,
                                                                      float highestPosition = 1.0f);

    private:
        void bindDefaultsLike (const ParamData& other);

        JUCE_LEAK_DETECTOR (ParamData)
    };

    /** Per-id change listener. Called on arbitrary threads, the audio thread included. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void parameterChanged (const juce::String& id, float value) = 0;
    };

    enum class LinkMode : std::int32_t
    {
        Same = 0,
        Offset = 1,
        Mirror = 2,
        Gap = 3
    };

    /** Two parameters kept in step. space 1 moves them in normalised values, any other
        value in real units. An empty linkId links them permanently. */
    struct LinkedPair
    {
        juce::String firstId;
        juce::String secondId;
        juce::String linkId;
        LinkMode mode = LinkMode::Same;
        std::int32_t space = 0;
        float delta = 0.0f;
        float gap = 0.0f;
        bool busy = false;
    };

private:
    struct Entry;

public:
    /** One parameter, found once by its id, for code that must neither search nor throw
        (the audio thread). Copyable; valid as long as its manager. An empty handle reads
        0 and ignores sets. The operations behave as the by-id ones; call them on the
        threads those allow. */
    class Handle
    {
    public:
        Handle() = default;

        bool isValid() const noexcept { return entry != nullptr; }

        float getValue() const noexcept;
        float getValueNormalised() const noexcept;
        void setValue (float value) noexcept;
        void setValueNormalised (float value) noexcept;

    private:
        friend class ParameterManager;
        Handle (ParameterManager& m, Entry& e) noexcept : manager (&m), entry (&e) {}

        ParameterManager* manager = nullptr;
        Entry* entry = nullptr;
    };

    //==============================================================================
    ParameterManager();
    ~ParameterManager() override;

    /** Builds the layout from the descriptions, creates the framework state of the
        given type for the processor and writes the hidden values into it. Once. */
    void initialise (juce::Array<ParamData> descriptions, juce::AudioProcessor& processor,
                     const juce::Identifier& stateType);

    /** Adds one description; only before initialise. */
    void addParameter (ParamData description);

    /** Registers a linked pair; before initialise, so the meta flag reaches the host. */
    void addLinkedPair (LinkedPair pair);

    /** The registered pairs. Any thread may read their ids, mode, space and gap, which
        never change once registered; delta and busy belong to the pair's updates. */
    const std::vector<LinkedPair>& getLinkedPairs() const noexcept { return linkedPairs; }

    //==============================================================================
    float getValue (const juce::String& id) const;
    float getValueNormalised (const juce::String& id) const;

    /** Real units. Host parameters are snapped to their range; hidden values are
        stored as given. Non-finite values are ignored. */
    void setValue (const juce::String& id, float value);

    /** 0..1. Hidden values are converted by the description's range (clamped, not
        snapped). Non-finite values are ignored. */
    void setValueNormalised (const juce::String& id, float value);

    /** The parameter of an id, for the threads that must not search for it. After
        initialise; throws std::out_of_range like the other by-id operations (on the
        audio thread an unknown id gives an empty handle). */
    Handle getHandle (const juce::String& id);

    /** The framework parameter, or nullptr for a hidden one. */
    juce::RangedAudioParameter* getParameter (const juce::String& id) const;

    /** A copy of the description, with the current value seen on the audio thread. */
    ParamData getParamData (const juce::String& id) const;

    void beginChangeGesture (const juce::String& id);
    void endChangeGesture (const juce::String& id);

    void addListener (const juce::Identifier& id, Listener* listener);
    void removeListener (const juce::Identifier& id, Listener* listener);

    /** Called by the framework for host parameters on the changing thread, and by the
        manager for hidden values. */
    void parameterChanged (const juce::String& id, float value) override;

    /** Audio thread, before each rendered block: replays changes made elsewhere and
        runs each changed parameter's onValueChanged once. Never allocates. */
    void processPendingChanges() noexcept;

    //==============================================================================
    /** Copies the hidden values into the state tree. Not the audio thread. */
    void writeHiddenParameters();

    /** writeHiddenParameters, then the flushed state tree in the value-tree stream
        format replaces the block's content. Not the audio thread. */
    void writeState (juce::MemoryBlock& destination);

    /** Replaces the state from a blob. A blob that is not one well-formed tree of the
        state type (see ValueTreeBlob) is refused (false) and the current state kept.
        A stored value that is NaN or infinite is ignored: the parameter keeps its
        value. Afterwards every host parameter's value is announced to the host, also
        the ones the restore left as they were. Not the audio thread. */
    bool setStateFromBinary (const void* data, int sizeInBytes);

    /** Applies a preset blob: values not stored in presets keep their value. Not the
        audio thread. */
    bool loadPresetState (const void* data, int sizeInBytes);

    /** Keeps linked pairs in step after a change of the id. */
    void updateLinkedParameters (const juce::String& id);

    /** The live state tree. Message thread. */
    juce::ValueTree& getState();

    juce::AudioProcessorValueTreeState& getValueTreeState();

    bool isLoadingState() const noexcept { return loadingState.load(); }
    bool isLoadingPreset() const noexcept { return loadingPreset.load(); }

private:
    //==============================================================================
    /** A fixed ring of ids; pushing and popping never allocate. */
    class IdQueue
    {
    public:
        static constexpr int capacity = 2048;

        bool push (const juce::String& id) noexcept;
        bool pop (juce::String& id) noexcept;
        int size() const noexcept { return fifo.getNumReady(); }

    private:
        juce::AbstractFifo fifo { capacity };
        std::array<juce::String, capacity> slots;
    };

    /** Everything the manager holds for one id. */
    struct Entry
    {
        explicit Entry (ParamData d) : description (std::move (d)) {}

        ParamData description;
        bool isHidden = false;
        bool hasHiddenValue = false;
        std::atomic<float> hiddenValue { 0.0f };
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* rawValue = nullptr;
        juce::CriticalSection listenerLock;
        juce::ListenerList<Listener> listeners;
        std::atomic<bool> waitingInQueueA { false };
        std::atomic<bool> waitingInQueueB { false };
        bool listenersOwedOnAudioThread = false; // audio thread only
    };

    Entry* findEntry (const juce::String& id) const noexcept;
    Entry* lookUp (const juce::String& id) const;
    Entry* lookUpValue (const juce::String& id) const;
    [[noreturn]] static void throwUnknown (const juce::String& id);
    static bool holdsValue (const Entry& e) noexcept;

    float valueOf (const Entry& e) const noexcept;
    float normalisedValueOf (const Entry& e) const noexcept;
    void setValueOf (Entry& e, float value);
    void setNormalisedValueOf (Entry& e, float value);
    void changed (Entry& e, float value);
    void callListenersOnAudioThread (Entry& e, float value) noexcept;
    void publishHostValues();

    std::unique_ptr<juce::RangedAudioParameter> createFrameworkParameter (const ParamData& d);
    bool isOnAudioThread() const noexcept;
    bool isLinked (const juce::String& id) const;
    const juce::NormalisableRange<float>& rangeOf (const Entry& e) const;

    void pushOntoQueueA (Entry& e) noexcept;
    void pushOntoQueueB (Entry& e) noexcept;

    void setLinked (const juce::String& id, float value, bool normalisedSpace);
    void writeLinkDelta (LinkedPair& pair, float delta);
    void readLinkDeltas();
    void updatePair (LinkedPair& pair, const juce::String& changedId);

    void keepFiniteHostValues (juce::ValueTree& tree);
    void valueTreeRedirected (juce::ValueTree& treeWhichHasBeenChanged) override;

    //==============================================================================
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    juce::Identifier stateType;

    std::map<juce::String, std::unique_ptr<Entry>> entries;
    std::vector<std::unique_ptr<ParamData>> repeatedDescriptions;

    IdQueue queueA, queueB;
    juce::SpinLock queueAWriteLock;
    juce::Array<juce::String> changedThisBlock;
    int listenerCallsOwed = 0; // audio thread only

    std::vector<LinkedPair> linkedPairs;

    std::atomic<juce::Thread::ThreadID> audioThreadId { nullptr };
    std::atomic<bool> loadingState { false };
    std::atomic<bool> loadingPreset { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterManager)
};

} // namespace pluvex
