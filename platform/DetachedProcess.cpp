#include "platform/DetachedProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

namespace
{
void closeFrom (unsigned int first, int keep) noexcept
{
    if (keep >= (int) first)
    {
        if (keep > (int) first)
            ::close_range (first, (unsigned int) keep - 1, 0);

        ::close_range ((unsigned int) keep + 1, ~0U, 0);
    }
    else
    {
        ::close_range (first, ~0U, 0);
    }
}

bool waitForChild (pid_t child) noexcept
{
    int status = 0;

    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

void DetachedProcess::execute (const char* file, char* const* argv, int reportFd, bool searchPath) noexcept
{
    closeFrom (3, reportFd);

    if (searchPath)
        ::execvp (file, argv);
    else
        ::execv (file, argv);

    if (reportFd >= 0)
    {
        const int error = errno;
        [[maybe_unused]] const auto written = ::write (reportFd, &error, sizeof (error));
    }

    ::_exit (127);
}

bool DetachedProcess::start (Body body, void* context, bool waitForExec)
{
    int report[2] = { -1, -1 };

    if (waitForExec && ::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const auto child = ::fork();

    if (child == 0)
    {
        // The intermediate child: start the process as its own child and leave at once.
        if (report[0] >= 0)
            ::close (report[0]);

        const auto grandchild = ::fork();

        if (grandchild == 0)
        {
            ::setsid();
            body (context, report[1]);
            ::_exit (127); // a body that returned
        }

        ::_exit (grandchild < 0 ? 1 : 0);
    }

    if (report[1] >= 0)
        ::close (report[1]);

    const auto started = child > 0 && waitForChild (child);

    if (! waitForExec)
        return started;

    // Every write end is gone once the exec worked (close-on-exec) or the process
    // ended: the read ends with nothing, or with the exec's errno.
    bool execWorked = false;

    if (started)
    {
        int error = 0;
        ssize_t got;

        while ((got = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}

        execWorked = got == 0;
    }

    ::close (report[0]);
    return execWorked;
}
