#include "processor/LifetimeToken.h"

#include <chrono>

struct LifetimeToken::State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool alive = true;
    int scopes = 0;
    int workers = 0;
    StopSignal stop;

    void leave (int State::*counter)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            --(this->*counter);
        }
        changed.notify_all();
    }
};

LifetimeToken::LifetimeToken() : state (std::make_shared<State>()) {}

LifetimeToken::~LifetimeToken()
{
    revoke();
}

//==============================================================================
LifetimeToken::Scope::Scope (Scope&& other) noexcept : state (std::move (other.state)) {}

LifetimeToken::Scope& LifetimeToken::Scope::operator= (Scope&& other) noexcept
{
    if (this != &other)
    {
        release();
        state = std::move (other.state);
    }

    return *this;
}

LifetimeToken::Scope::~Scope() { release(); }

void LifetimeToken::Scope::release()
{
    if (auto s = std::move (state))
        s->leave (&State::scopes);
}

//==============================================================================
LifetimeToken::Worker::Worker (Worker&& other) noexcept : state (std::move (other.state)) {}

LifetimeToken::Worker::~Worker()
{
    if (auto s = std::move (state))
        s->leave (&State::workers);
}

//==============================================================================
LifetimeToken::Scope LifetimeToken::Handle::enter() const
{
    if (state == nullptr)
        return {};

    const std::lock_guard<std::mutex> lock (state->mutex);

    if (! state->alive)
        return {};

    ++state->scopes;
    return Scope (state);
}

bool LifetimeToken::Handle::isAlive() const
{
    if (state == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->alive;
}

StopSignal& LifetimeToken::Handle::getStopSignal() const
{
    jassert (state != nullptr);
    return state->stop;
}

//==============================================================================
LifetimeToken::Worker LifetimeToken::registerWorker() const
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        ++state->workers;
    }

    return Worker (state);
}

int LifetimeToken::getNumWorkers() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->workers;
}

void LifetimeToken::revoke()
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->alive = false;
    }

    state->stop.requestStop();
}

bool LifetimeToken::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (state->mutex);
    return state->changed.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                                    [this] { return state->scopes == 0 && state->workers == 0; });
}
