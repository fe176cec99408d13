#include "framework/ParameterManagerAttachment.h"

#include <utility>

namespace pluvex
{
//==============================================================================
/** One timer for every attachment of the process: a single wake-up per period however
    many controls are attached, and none once the last attachment has gone (timers of
    their own would each wake the timer thread at their own phase).

    Threading: message thread only, as the attachments that register with it. */
class ParameterManagerAttachment::Poll final : private juce::Timer
{
public:
    static constexpr int rateHz = 30;

    static void add (ParameterManagerAttachment& attachment)
    {
        if (instance == nullptr)
            instance = new Poll();

        instance->attachments.add (&attachment);
    }

    static void remove (ParameterManagerAttachment& attachment)
    {
        if (instance == nullptr)
            return;

        instance->attachments.removeFirstMatchingValue (&attachment);

        // Inside the poll's own callback the poll goes when the callback ends.
        if (instance->attachments.isEmpty() && ! instance->polling)
            deleteInstance();
    }

    static bool isRunning() noexcept { return instance != nullptr; }

private:
    Poll() { startTimerHz (rateHz); }
    ~Poll() override { stopTimer(); }

    static void deleteInstance()
    {
        delete std::exchange (instance, nullptr);
    }

    void timerCallback() override
    {
        polling = true;

        // Moving a control runs the control's listeners, which may destroy attachments,
        // this one or others: the size is read again each time. One skipped because an
        // earlier one went keeps its flag for the next poll.
        for (int i = 0; i < attachments.size(); ++i)
            attachments.getUnchecked (i)->takeChangeFromOtherThread();

        polling = false;

        // The timer does not touch itself after its callback returns.
        if (attachments.isEmpty())
            deleteInstance();
    }

    static inline Poll* instance = nullptr;
    juce::Array<ParameterManagerAttachment*> attachments;
    bool polling = false;
};

//==============================================================================
ParameterManagerAttachment::ParameterManagerAttachment (ParameterManager& m, const juce::String& id,
                                                        ApplyToControl apply)
    : manager (m),
      parameterId (id),
      handle (m.getHandle (id)),
      applyToControl (std::move (apply))
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (applyToControl != nullptr);

    Poll::add (*this);
    manager.addListener (parameterId, this);
}

ParameterManagerAttachment::~ParameterManagerAttachment()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Takes the id's listener lock: a call running on another thread ends first, and
    // none starts afterwards, so the flag may go with the attachment.
    manager.removeListener (parameterId, this);
    Poll::remove (*this);

    if (destroyedWhileMoving != nullptr)
        *destroyedWhileMoving = true;
}

void ParameterManagerAttachment::sendInitialUpdate()
{
    JUCE_ASSERT_MESSAGE_THREAD
    changedElsewhere = false;
    moveControl (handle.getValue());
}

void ParameterManagerAttachment::moveControl (float value)
{
    // A move may run another one (a listener of the control sets the parameter), so
    // each restores what it found.
    bool destroyed = false;
    auto* const outerDestroyed = std::exchange (destroyedWhileMoving, &destroyed);
    const auto wasMoving = std::exchange (movingControl, true);

    applyToControl (value);

    if (destroyed)
    {
        if (outerDestroyed != nullptr)
            *outerDestroyed = true;

        return;
    }

    destroyedWhileMoving = outerDestroyed;
    movingControl = wasMoving;
}

void ParameterManagerAttachment::parameterChanged (const juce::String&, float value)
{
    // A flag raised before this call stays raised: the poll then applies the value the
    // parameter holds by then, which may be newer than this one.
    if (juce::MessageManager::existsAndIsCurrentThread())
        moveControl (value);
    else
        changedElsewhere = true;
}

void ParameterManagerAttachment::takeChangeFromOtherThread()
{
    if (changedElsewhere.exchange (false))
        moveControl (handle.getValue());
}

bool ParameterManagerAttachment::isPolling() noexcept
{
    return Poll::isRunning();
}

//==============================================================================
void ParameterManagerAttachment::setValue (float newValue)
{
    // By id, not through the handle: the listeners this runs may throw, and the
    // handle's calls are noexcept.
    manager.setValue (parameterId, newValue);
}

void ParameterManagerAttachment::beginGesture()
{
    manager.beginChangeGesture (parameterId);
}

void ParameterManagerAttachment::endGesture()
{
    manager.endChangeGesture (parameterId);
}

void ParameterManagerAttachment::setValueAsCompleteGesture (float newValue)
{
    beginGesture();
    setValue (newValue);
    endGesture();
}

} // namespace pluvex
