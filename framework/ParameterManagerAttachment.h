#pragma once

#include "framework/ParameterManager.h"

#include <atomic>
#include <functional>

namespace pluvex
{
/** The parameter side of a control attachment: keeps one parameter of a manager and
    one native control in step. The control side (SliderAttachment, ButtonAttachment,
    ComboBoxAttachment, LinkedSliderAttachment) gives it a function that moves the
    control, and sets the parameter through it.

    Parameter to control: a change made on the message thread moves the control at
    once. A change made on any other thread only raises an atomic flag; one poll on
    the message thread, shared by every attachment of the process and running only
    while one exists, then moves the control to the parameter's value of that moment.
    So the audio thread never posts a message, locks or allocates for an attachment,
    and a late flag never brings back an older value.

    Threading: construction, destruction, the set and gesture helpers and the control
    function: the message thread. parameterChanged: any thread (the manager calls it
    under the id's listener lock, which the destructor takes too when it unregisters,
    so no call is inside it once the destructor has returned). The manager must outlive
    the attachment.
*/
class ParameterManagerAttachment : public ParameterManager::Listener
{
public:
    /** Moves the control to a value in real units. Message thread. */
    using ApplyToControl = std::function<void (float)>;

    /** Registers as the id's listener. Throws std::out_of_range for an id that is no
        parameter of the manager, as the manager does. Message thread. */
    ParameterManagerAttachment (ParameterManager& manager, const juce::String& id, ApplyToControl applyToControl);
    ~ParameterManagerAttachment() override;

    /** Moves the control to the parameter's current value. Message thread. */
    void sendInitialUpdate();

    /** True while the attachment itself moves the control: the control's change
        callbacks then set nothing. Message thread. */
    bool isMovingControl() const noexcept { return movingControl; }

    //==============================================================================
    /** Control to parameter, in real units. Message thread. */
    void setValue (float newValue);
    void beginGesture();
    void endGesture();

    /** Begins a gesture, sets the value and ends the gesture. Message thread. */
    void setValueAsCompleteGesture (float newValue);

    //==============================================================================
    /** Any thread. */
    void parameterChanged (const juce::String& id, float value) override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    ParameterManager& getManager() const noexcept { return manager; }

    /** Whether the shared poll runs, that is whether any attachment exists. Message thread. */
    static bool isPolling() noexcept;

private:
    class Poll;

    /** Called by the poll: moves the control if another thread changed the value. */
    void takeChangeFromOtherThread();

    /** Moves the control. The control's listeners may destroy this attachment meanwhile:
        nothing of it is touched afterwards then. */
    void moveControl (float value);

    ParameterManager& manager;
    const juce::String parameterId;
    ParameterManager::Handle handle;
    ApplyToControl applyToControl;
    std::atomic<bool> changedElsewhere { false };
    bool movingControl = false;
    bool* destroyedWhileMoving = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterManagerAttachment)
};

} // namespace pluvex
