#pragma once

#include "downloads/StopSignal.h"

#include <condition_variable>
#include <memory>
#include <mutex>

/** Tells work that may outlive its owner (detached loader threads, pool jobs,
    messages posted to the message thread) whether the owner still exists, safely
    from any thread, and keeps the owner's destructor waiting while such work uses it.

    The owner calls revoke() first thing in its destructor: later enter() calls fail
    and downloads attached to getStopSignal() are cancelled. Before its members go,
    it calls waitUntilIdle(), which waits (bounded) until no scope is held and every
    registered worker thread has ended.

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

    /** Counts a thread for as long as the object lives (create it before the thread
        starts, destroy it as the thread's last step). */
    class Worker
    {
    public:
        Worker (Worker&&) noexcept;
        ~Worker();

    private:
        friend class LifetimeToken;
        explicit Worker (std::shared_ptr<State> s) : state (std::move (s)) {}

        std::shared_ptr<State> state;

        JUCE_DECLARE_NON_COPYABLE (Worker)
    };

    /** What asynchronous work keeps: cheap to copy, outlives the token safely. */
    class Handle
    {
    public:
        Handle() = default;

        /** A true scope while the owner is alive; a false one after revoke(). */
        Scope enter() const;

        bool isAlive() const;

        /** Fires when the owner is revoked; attach downloads to it. */
        StopSignal& getStopSignal() const;

    private:
        friend class LifetimeToken;
        explicit Handle (std::shared_ptr<State> s) : state (std::move (s)) {}

        std::shared_ptr<State> state;
    };

    Handle getHandle() const { return Handle (state); }

    /** Registers a worker thread; revoke() does not stop it, waitUntilIdle() waits for it. */
    Worker registerWorker() const;

    /** Worker threads that have not ended yet. */
    int getNumWorkers() const;

    /** Refuses every later enter() and cancels attached downloads. Owner only. */
    void revoke();

    /** Waits up to timeoutMs until no scope is held and no worker runs; true when
        that happened. Owner only, after revoke(). */
    bool waitUntilIdle (int timeoutMs);

private:
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LifetimeToken)
};
