#include "framework/PreferencesWatcher.h"

#include "platform/FolderWatch.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace pluvex
{
namespace
{
std::mutex registryLock;

std::map<juce::String, std::weak_ptr<PreferencesWatcher>>& registry()
{
    static std::map<juce::String, std::weak_ptr<PreferencesWatcher>> watchers;
    return watchers;
}
} // namespace

//==============================================================================
class PreferencesWatcher::Thread : public juce::Thread
{
public:
    explicit Thread (PreferencesWatcher& w) : juce::Thread ("Preferences Watcher Thread"), watcher (w) {}
    ~Thread() override { jassert (! isThreadRunning()); }

    void run() override { watcher.run(); }

private:
    PreferencesWatcher& watcher;
};

//==============================================================================
std::shared_ptr<PreferencesWatcher> PreferencesWatcher::forFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> sl (registryLock);
    auto& slot = registry()[file.getFullPathName()];

    if (auto existing = slot.lock())
        return existing;

    std::shared_ptr<PreferencesWatcher> made (new PreferencesWatcher (file));
    slot = made;
    return made;
}

PreferencesWatcher::PreferencesWatcher (const juce::File& f)
    : file (f),
      watch (std::make_unique<FolderWatch> (f)),
      thread (std::make_unique<Thread> (*this))
{
    thread->startThread();
}

PreferencesWatcher::~PreferencesWatcher()
{
    {
        const std::lock_guard<std::mutex> sl (registryLock);
        const auto it = registry().find (file.getFullPathName());

        // A new watcher of the same file may already have taken the slot.
        if (it != registry().end() && it->second.expired())
            registry().erase (it);
    }

    thread->signalThreadShouldExit();
    watch->wake();
    thread->stopThread (10000);
    jassert (clients.empty());
}

//==============================================================================
void PreferencesWatcher::add (Client& client)
{
    {
        const juce::ScopedLock sl (clientLock);
        clients.push_back (&client);
    }

    checkWaiting = true;
    watch->wake();
}

void PreferencesWatcher::remove (Client& client)
{
    const juce::ScopedLock sl (clientLock);
    clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
}

void PreferencesWatcher::changeWaiting() noexcept
{
    if (! writesWaiting.exchange (true))
        watch->wake();
}

bool PreferencesWatcher::isWatchingWithoutPolling() const noexcept
{
    return watch->isWatching();
}

//==============================================================================
void PreferencesWatcher::run()
{
    bool writeDeadlineSet = false;

    while (! thread->threadShouldExit())
    {
        auto timeout = watch->isWatching() ? -1 : pollMs;

        if (writesWaiting.load() && ! writeDeadlineSet)
        {
            writeDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) batchMs;
            writeDeadlineSet = true;
        }

        if (writeDeadlineSet)
        {
            const auto left = (int) (writeDeadline - juce::Time::getMillisecondCounter());
            timeout = timeout < 0 ? std::max (0, left) : std::clamp (left, 0, timeout);
        }

        const auto outcome = checkWaiting.load() ? FolderWatch::Outcome::changed : watch->wait (timeout);

        if (thread->threadShouldExit())
            break;

        // Pending writes go first, as a periodic turn did: what this process changed is
        // on disk before another process's file is looked at.
        if (writeDeadlineSet && (int) (writeDeadline - juce::Time::getMillisecondCounter()) <= 0)
        {
            writeDeadlineSet = false;
            writesWaiting = false;
            tellClients (&Client::writeWaitingChanges);
        }

        const auto polled = outcome == FolderWatch::Outcome::timedOut && ! watch->isWatching();

        if (outcome == FolderWatch::Outcome::changed || polled)
        {
            checkWaiting = false;
            tellClients (&Client::fileMayHaveChanged);
        }
    }
}

void PreferencesWatcher::tellClients (void (Client::*operation)())
{
    const juce::ScopedLock sl (clientLock);

    for (auto* client : clients)
        (client->*operation)();
}

} // namespace pluvex
