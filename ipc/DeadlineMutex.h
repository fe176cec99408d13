#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

/** A mutex whose lock can be given up at a deadline of the monotonic clock, usable
    with std::lock_guard and std::unique_lock (try_lock_until).

    std::timed_mutex waits for a steady-clock deadline through pthread_mutex_clocklock,
    which the thread sanitizer of this toolchain does not see, so every such lock
    showed as an unlock of an unlocked mutex and hid real reports. This waits on a
    condition variable instead, which it does see.

    Threading: any thread; not recursive.
*/
class DeadlineMutex
{
public:
    void lock();
    void unlock();
    bool try_lock();
    bool try_lock_until (std::chrono::steady_clock::time_point deadline);

private:
    std::mutex state;
    std::condition_variable released;
    bool held = false;
};
