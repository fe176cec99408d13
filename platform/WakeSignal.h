#pragma once

/** A wake-up for one waiting thread that any thread may give without waiting, the
    audio thread included: giving it is one atomic operation and at most a kernel
    wake, never a lock. Wakes given while nobody waits are kept as one.

    Threading: signal from any thread; wait from the one thread that sleeps on it.
*/
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    /** Ends the current or the next wait. Never blocks. */
    void signal() noexcept;

    /** Sleeps until signalled or timeoutMs have passed (by the monotonic clock); true
        when signalled. */
    bool wait (int timeoutMs) noexcept;

private:
    alignas (8) unsigned char storage[64];

    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;
};
