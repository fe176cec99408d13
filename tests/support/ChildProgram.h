#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

/** Another program run by a test, with an environment of the test's choosing (the
    parent's, with some variables replaced), its output going to a file.

    Threading: the test's thread.
*/
class ChildProgram
{
public:
    /** Starts `path` with `arguments`; check isRunning() afterwards. */
    ChildProgram (const std::string& path, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, const std::string& outputFile = "/dev/null");

    /** Kills the program if it still runs, and waits for it. */
    ~ChildProgram();

    bool isRunning() const noexcept { return pid > 0 && ! exitStatus.has_value(); }
    pid_t getPid() const noexcept { return pid; }

    /** Waits (on the process, not on a clock's tick) until it ends or the time is up;
        its exit code when it ended by itself, -signal when a signal ended it. */
    std::optional<int> waitForExit (int timeoutMs);

    /** Sends a signal (SIGTERM by default). */
    void signal (int number) const;

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

private:
    pid_t pid = -1;
    int exitFd = -1;
    std::optional<int> exitStatus;
};
