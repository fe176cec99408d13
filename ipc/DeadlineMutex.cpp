#include "ipc/DeadlineMutex.h"

void DeadlineMutex::lock()
{
    std::unique_lock<std::mutex> l (state);
    released.wait (l, [this] { return ! held; });
    held = true;
}

void DeadlineMutex::unlock()
{
    {
        const std::lock_guard<std::mutex> l (state);
        held = false;
    }

    released.notify_one();
}

bool DeadlineMutex::try_lock()
{
    const std::lock_guard<std::mutex> l (state);

    if (held)
        return false;

    held = true;
    return true;
}

bool DeadlineMutex::try_lock_until (std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> l (state);

    if (! released.wait_until (l, deadline, [this] { return ! held; }))
        return false;

    held = true;
    return true;
}
