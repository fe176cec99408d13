#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/** A millisecond clock that moves only when the test advances it, so a test of a
    time rule ("at most every 50 ms", "100 ms later") checks both sides of the limit
    exactly and never waits. Calls asked for after a delay run, in the order they
    fall due, when an advance reaches their time.

    The functions it hands out share its state, so they stay safe to call after the
    clock itself has gone (they then see the time frozen).

    Threading: the test's thread only.
*/
class ManualClock
{
public:
    juce::int64 now() const noexcept { return state->now; }

    /** Moves the time on and runs every call that has fallen due, earliest first. */
    void advance (int ms)
    {
        const auto target = state->now + ms;

        for (;;)
        {
            auto due = state->calls.end();

            for (auto it = state->calls.begin(); it != state->calls.end(); ++it)
                if (it->at <= target && (due == state->calls.end() || it->at < due->at))
                    due = it;

            if (due == state->calls.end())
                break;

            state->now = due->at;
            auto call = std::move (due->call);
            state->calls.erase (due);
            call(); // may ask for further calls
        }

        state->now = target;
    }

    /** Calls asked for and not yet run. */
    std::size_t numPending() const noexcept { return state->calls.size(); }

    std::function<juce::int64()> nowFunction() const
    {
        return [s = state] { return s->now; };
    }

    std::function<void (int, std::function<void()>)> callAfterFunction() const
    {
        return [s = state] (int delayMs, std::function<void()> call)
        { s->calls.push_back ({ s->now + delayMs, std::move (call) }); };
    }

private:
    struct Call
    {
        juce::int64 at;
        std::function<void()> call;
    };

    struct State
    {
        juce::int64 now = 0;
        std::vector<Call> calls;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};
