#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>

/** Tells work that may outlive its owner (pool-job completions, messages posted to
    the message thread) whether the owner still exists, safely from any thread, and
    keeps the owner's destructor waiting while such work uses it.

    The owner calls revoke() first thing in its destructor: later enter() calls fail.
    Before its members go, it calls waitUntilIdle(), which waits until no scope is
    held; scopes are short, so the wait ends when their work does.

    Threading: every method may be called from any thread; revoke and waitUntilIdle
    by the owner only.
*/
class LifetimeToken
{
    struct State;

public:
    LifetimeToken();
    ~LifetimeToken();

    /** While a true scope exists, the owner is alive and its destructor waits. */
    class Scope
    {
    public:
        Scope() = default;
        Scope (Scope&&) noexcept;
        Scope& operator= (Scope&&) noexcept;
        ~Scope();

        explicit operator bool() const noexcept { return state != nullptr; }

    private:
        friend class LifetimeToken;
        explicit Scope (std::shared_ptr<State> s) : state (std::move (s)) {}
        void release();

        std::shared_ptr<State> state;
    };

    /** What asynchronous work keeps: cheap to copy, outlives the token safely. */
    class Handle
    {
    public:
        Handle() = default;

        /** A true scope while the owner is alive; a false one after revoke(). */
        Scope enter() const;

        bool isAlive() const;

    private:
        friend class LifetimeToken;
        explicit Handle (std::shared_ptr<State> s) : state (std::move (s)) {}

        std::shared_ptr<State> state;
    };

    Handle getHandle() const { return Handle (state); }

    /** Refuses every later enter(). Owner only. */
    void revoke();

    /** Waits until no scope is held. Owner only, after revoke(). */
    void waitUntilIdle();

private:
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LifetimeToken)
};
