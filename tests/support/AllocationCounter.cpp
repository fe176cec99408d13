#include "tests/support/AllocationCounter.h"

#include <cstddef>

namespace
{
// Constant-initialised, so touching them from malloc never allocates.
thread_local bool countingOnThisThread = false;
thread_local int allocationsOnThisThread = 0;

// A place for a debugger's breakpoint: called for every counted allocation.
extern "C" __attribute__ ((noinline, visibility ("default"))) void vornAllocationCounted() noexcept
{
    asm volatile ("");
}

inline void note() noexcept
{
    if (countingOnThisThread)
    {
        ++allocationsOnThisThread;
        vornAllocationCounted();
    }
}
} // namespace

// The address and thread sanitizers bring their own malloc family; a second one here
// would bypass theirs. GCC says so with __SANITIZE_*__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORN_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VORN_SANITIZER_OWNS_MALLOC 1
 #endif
#endif

#if VORN_SANITIZER_OWNS_MALLOC

bool AllocationCounter::isAvailable() noexcept { return false; }

#else

bool AllocationCounter::isAvailable() noexcept { return true; }

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);

#define VORN_EXPORTED __attribute__ ((visibility ("default")))

VORN_EXPORTED void* malloc (size_t size) noexcept
{
    note();
    return __libc_malloc (size);
}

VORN_EXPORTED void* calloc (size_t count, size_t size) noexcept
{
    note();
    return __libc_calloc (count, size);
}

VORN_EXPORTED void* realloc (void* pointer, size_t size) noexcept
{
    note();
    return __libc_realloc (pointer, size);
}

VORN_EXPORTED void* memalign (size_t alignment, size_t size) noexcept
{
    note();
    return __libc_memalign (alignment, size);
}

VORN_EXPORTED void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    note();
    return __libc_memalign (alignment, size);
}

VORN_EXPORTED void* valloc (size_t size) noexcept
{
    note();
    return __libc_valloc (size);
}

VORN_EXPORTED int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    note();

    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL

    *result = __libc_memalign (alignment, size);
    return (*result == nullptr && size != 0) ? 12 : 0; // ENOMEM
}
}

#endif

AllocationCounter::Scope::Scope() noexcept
    : startCount (allocationsOnThisThread), wasCounting (countingOnThisThread)
{
    countingOnThisThread = true;
}

AllocationCounter::Scope::~Scope()
{
    countingOnThisThread = wasCounting;
}

int AllocationCounter::Scope::count() const noexcept
{
    return allocationsOnThisThread - startCount;
}
