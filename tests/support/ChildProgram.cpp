#include "tests/support/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace
{
std::vector<std::string> mergedEnvironment (const std::map<std::string, std::string>& overrides)
{
    std::vector<std::string> entries;

    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto name = entry.substr (0, entry.find ('='));

        if (overrides.count (name) == 0)
            entries.push_back (entry);
    }

    for (const auto& [name, value] : overrides)
        entries.push_back (name + "=" + value);

    return entries;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

ChildProgram::ChildProgram (const std::string& path, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment, const std::string& outputFile)
{
    std::vector<std::string> argv { path };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    auto env = mergedEnvironment (environment);
    auto argvPointers = pointersTo (argv);
    auto envPointers = pointersTo (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t child = -1;

    if (posix_spawn (&child, path.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()) == 0)
    {
        pid = child;
        // Readable once the process has ended: the wait below sleeps on the process itself.
        exitFd = (int) syscall (SYS_pidfd_open, pid, 0);
    }

    posix_spawn_file_actions_destroy (&actions);
}

ChildProgram::~ChildProgram()
{
    if (isRunning())
    {
        signal (SIGKILL);
        waitForExit (10000);
    }

    if (exitFd >= 0)
        close (exitFd);
}

void ChildProgram::signal (int number) const
{
    if (isRunning())
        kill (pid, number);
}

std::optional<int> ChildProgram::waitForExit (int timeoutMs)
{
    if (pid <= 0 || exitStatus.has_value())
        return exitStatus;

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
            return exitStatus;
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();

        if (left <= 0 || exitFd < 0)
            return std::nullopt;

        pollfd fd { exitFd, POLLIN, 0 };
        poll (&fd, 1, (int) left);
    }
}
