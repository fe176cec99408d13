#include "tests/support/PrivateDisplay.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

namespace
{
/** Reads the number that Xvfb writes to the pipe once it listens. */
std::string readDisplayNumber (int fd, int timeoutMs)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (text.find ('\n') == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        pollfd p { fd, POLLIN, 0 };

        if (left <= 0 || poll (&p, 1, (int) left) <= 0 || text.size() > 16)
            return {};

        char buffer[32];
        const auto got = read (fd, buffer, sizeof (buffer));

        if (got <= 0)
            return {};

        text.append (buffer, (size_t) got);
    }

    return text.substr (0, text.find ('\n'));
}
} // namespace

PrivateDisplay::PrivateDisplay()
{
    int pipeFds[2];

    if (pipe (pipeFds) != 0)
        return;

    // Xvfb names its display on the inherited pipe, so no number is guessed.
    server = std::make_unique<ChildProgram> ("/usr/bin/Xvfb",
                                             std::vector<std::string> { "-displayfd", std::to_string (pipeFds[1]),
                                                                        "-screen", "0", "1920x1080x24", "-nolisten", "tcp" },
                                             std::map<std::string, std::string> {});
    close (pipeFds[1]);
    const auto number = readDisplayNumber (pipeFds[0], 20000);
    close (pipeFds[0]);

    if (number.empty() || ! server->isRunning())
        return;

    name = ":" + number;
    probe = std::make_unique<DisplayProbe> (name);

    if (probe->isConnected())
        probe->makeWindowManagerAtoms();
}

PrivateDisplay::~PrivateDisplay()
{
    windowManager.reset();
    probe.reset();

    if (server != nullptr)
    {
        server->signal (SIGTERM);
        server->waitForExit (10000);
    }
}

bool PrivateDisplay::startWindowManager (const std::string& logFile)
{
    if (! isRunning())
        return false;

    windowManager = std::make_unique<WindowManagerProcess> (name, *probe, logFile);
    return windowManager->isRunning();
}
