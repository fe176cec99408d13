#include "platform/FolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace
{
constexpr std::uint32_t eventsOfTheFile = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t eventsOfTheFolder = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// Reads per wait before the rest is taken as a change: a folder that other programs
// keep busy cannot hold the watching thread in its loop.
constexpr int maxReadsPerWait = 64;
} // namespace

//==============================================================================
struct FolderWatch::Pimpl
{
    explicit Pimpl (const juce::File& file)
        : folder (file.getParentDirectory().getFullPathName()),
          name (file.getFileName())
    {
        wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        inotifyFd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        addWatch();
    }

    ~Pimpl()
    {
        if (inotifyFd >= 0)
            close (inotifyFd);

        if (wakeFd >= 0)
            close (wakeFd);
    }

    void addWatch()
    {
        if (inotifyFd < 0 || wakeFd < 0 || watching)
            return;

        watchId = inotify_add_watch (inotifyFd, folder.toRawUTF8(), eventsOfTheFile | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        watching = watchId >= 0;
    }

    Outcome wait (int timeoutMs)
    {
        // A folder that was removed and made again is watched again; whatever happened
        // to the file meanwhile is reported as a change.
        if (! watching && inotifyFd >= 0)
        {
            addWatch();

            if (watching)
                return Outcome::changed;
        }

        pollfd fds[2] = { { wakeFd, POLLIN, 0 }, { watching ? inotifyFd : -1, POLLIN, 0 } };
        const auto ready = poll (fds, 2, timeoutMs < 0 ? -1 : timeoutMs);

        if (ready <= 0)
            return ready < 0 && errno == EINTR ? Outcome::woken : Outcome::timedOut;

        if ((fds[1].revents & POLLIN) != 0 && readEvents())
            return Outcome::changed;

        if ((fds[0].revents & POLLIN) != 0)
        {
            eventfd_t count = 0;
            eventfd_read (wakeFd, &count);
            return Outcome::woken;
        }

        return Outcome::timedOut;
    }

    /** Drains the events; true when one of them concerns the file or the folder. */
    bool readEvents()
    {
        alignas (inotify_event) char buffer[4096];
        bool relevant = false;

        for (int reads = 0; reads < maxReadsPerWait; ++reads)
        {
            const auto length = read (inotifyFd, buffer, sizeof (buffer));

            if (length <= 0)
                return relevant;

            for (ssize_t at = 0; at + (ssize_t) sizeof (inotify_event) <= length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                at += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;

                if (event->wd != watchId && (event->mask & IN_Q_OVERFLOW) == 0)
                    continue; // a watch of a folder given up before

                if ((event->mask & IN_Q_OVERFLOW) != 0)
                {
                    relevant = true;
                }
                else if ((event->mask & eventsOfTheFolder) != 0)
                {
                    // The folder is gone or moved: a moved one keeps its watch, which
                    // would report a file that is no longer ours.
                    if (watching.exchange (false) && (event->mask & IN_IGNORED) == 0)
                        inotify_rm_watch (inotifyFd, watchId);

                    relevant = true;
                }
                else if (event->len > 0 && at <= length && name == juce::String::fromUTF8 (event->name))
                {
                    relevant = true;
                }
            }
        }

        return true;
    }

    const juce::String folder, name;
    int wakeFd = -1, inotifyFd = -1, watchId = -1;
    std::atomic<bool> watching { false };
};

//==============================================================================
FolderWatch::FolderWatch (const juce::File& fileToWatch) : pimpl (std::make_unique<Pimpl> (fileToWatch)) {}
FolderWatch::~FolderWatch() = default;

FolderWatch::Outcome FolderWatch::wait (int timeoutMs) { return pimpl->wait (timeoutMs); }

void FolderWatch::wake() noexcept
{
    if (pimpl->wakeFd >= 0)
        eventfd_write (pimpl->wakeFd, 1);
}

bool FolderWatch::isWatching() const noexcept { return pimpl->watching; }
