#include "platform/BrowserLauncher.h"

#include "platform/DetachedProcess.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <sys/wait.h>

namespace
{
/** Commands as the exec calls want them, built before forking: nothing may allocate
    in a child of a process that has other threads. */
struct PreparedCommands
{
    explicit PreparedCommands (const std::vector<juce::StringArray>& commands)
    {
        for (const auto& command : commands)
        {
            if (command.isEmpty())
                continue;

            auto& words = texts.emplace_back();

            for (const auto& word : command)
                words.push_back (word.toStdString());
        }

        for (auto& words : texts)
        {
            auto& pointers = argvs.emplace_back();

            for (auto& word : words)
                pointers.push_back (word.data());

            pointers.push_back (nullptr);
        }
    }

    std::vector<std::vector<std::string>> texts;
    std::vector<std::vector<char*>> argvs;
};

[[noreturn]] void execute (char* const* argv) noexcept
{
    DetachedProcess::execute (argv[0], argv, -1, true);
}

/** Runs in the detached child: each command but the last is waited for, and the
    first that succeeds ends the chain. */
[[noreturn]] void runChain (std::vector<std::vector<char*>>& argvs) noexcept
{
    // The runner may wait a while for a command: it holds none of the parent's files
    // or sockets meanwhile.
    ::close_range (3, ~0U, 0);

    for (size_t i = 0; i + 1 < argvs.size(); ++i)
    {
        const auto child = ::fork();

        if (child == 0)
            execute (argvs[i].data());

        if (child < 0)
            continue;

        int status = 0;

        while (::waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                break;

        if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            ::_exit (0);
    }

    execute (argvs.back().data());
}
} // namespace

bool BrowserLauncher::openInDefaultBrowser (const juce::String& address)
{
    return startFirstThatWorks ({ juce::StringArray { opener, address } });
}

bool BrowserLauncher::startFirstThatWorks (const std::vector<juce::StringArray>& commands)
{
    PreparedCommands prepared (commands);

    if (prepared.argvs.empty())
        return false;

    // The runner may wait for its commands: it is detached, and the caller waits for
    // nothing but its start.
    return DetachedProcess::start ([] (void* context, int)
                                   {
                                       runChain (static_cast<PreparedCommands*> (context)->argvs);
                                   },
                                   &prepared, false);
}
