#include "tests/support/WriteCounter.h"

#include <unistd.h>

namespace
{
// Constant-initialised, so write may touch them at any time.
thread_local bool countingOnThisThread = false;
thread_local int writesOnThisThread = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORN_SANITIZER_OWNS_WRITE 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VORN_SANITIZER_OWNS_WRITE 1
 #endif
#endif

#if VORN_SANITIZER_OWNS_WRITE

bool WriteCounter::isAvailable() noexcept { return false; }

#else

bool WriteCounter::isAvailable() noexcept { return true; }

extern "C"
{
ssize_t __write (int, const void*, size_t);

__attribute__ ((visibility ("default"))) ssize_t write (int fd, const void* data, size_t size)
{
    if (countingOnThisThread)
        ++writesOnThisThread;

    return __write (fd, data, size);
}
}

#endif

WriteCounter::Scope::Scope() noexcept
    : startCount (writesOnThisThread),
      wasCounting (countingOnThisThread)
{
    countingOnThisThread = true;
}

WriteCounter::Scope::~Scope()
{
    countingOnThisThread = wasCounting;
}

int WriteCounter::Scope::count() const noexcept
{
    return writesOnThisThread - startCount;
}
