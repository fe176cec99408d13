/*
 * Builds the wake-up on a POSIX semaphore constructed inside the object's own storage, with its
 * count starting at zero. A signal posts unless a count is already waiting, and a wait takes one
 * count or gives up at its deadline.
 */
#include "platform/WakeSignal.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <semaphore.h>

namespace
{
sem_t& semaphoreIn (unsigned char* storage) { return *std::launder (reinterpret_cast<sem_t*> (storage)); }
} // namespace

static_assert (sizeof (sem_t) <= 64);

WakeSignal::WakeSignal()
{
    ::sem_init (new (storage) sem_t, 0, 0);
}

WakeSignal::~WakeSignal()
{
    ::sem_destroy (&semaphoreIn (storage));
}

void WakeSignal::signal() noexcept
{
    auto& semaphore = semaphoreIn (storage);
    int value = 0;

    // Kept as one: a wait after many signals still sleeps the next time.
    if (::sem_getvalue (&semaphore, &value) == 0 && value > 0)
        return;

    ::sem_post (&semaphore);
}

bool WakeSignal::wait (int timeoutMs) noexcept
{
    auto& semaphore = semaphoreIn (storage);
    timespec until {};
    ::clock_gettime (CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

    // tv_nsec must stay below one second: 0.9 s plus 1250 ms carries into 2.15 s.
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }

    // The deadline is absolute, so retrying after EINTR does not lengthen the wait.
    while (::sem_clockwait (&semaphore, CLOCK_MONOTONIC, &until) != 0)
        if (errno != EINTR)
            return false;

    return true;
}
