#pragma once

#include <csignal>
#include <sys/resource.h>

/** Makes every file of the process that grows past `bytes` fail to grow, as a full
    disk does, for the life of the object (the signal the system would send instead
    is ignored meanwhile). The limit holds for every thread of the process.

    Threading: the test's thread; nothing else of the test may write files meanwhile. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
    }

private:
    rlimit old {};
    void (*oldHandler) (int) = nullptr;
};
