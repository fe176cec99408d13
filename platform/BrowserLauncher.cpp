#include "platform/BrowserLauncher.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <sys/wait.h>

namespace
{
constexpr const char* opener = "xdg-open";

[[noreturn]] void runOpener (char* const* argv) noexcept
{
    // Only async-signal-safe calls between fork and exec: the parent may have other threads.
    ::close_range (3, ~0U, 0);
    ::execvp (argv[0], argv);
    ::_exit (127);
}
} // namespace

bool BrowserLauncher::openInDefaultBrowser (const juce::String& address)
{
    // Built before forking: nothing may allocate in the child.
    std::string program (opener);
    std::string argument (address.toStdString());
    char* argv[] = { program.data(), argument.data(), nullptr };

    const auto child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The intermediate child: start the opener as its own child and leave at
        // once, so the opener belongs to init and never stays a zombie of ours.
        const auto grandchild = ::fork();

        if (grandchild == 0)
            runOpener (argv);

        ::_exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;

    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
