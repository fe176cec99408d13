#include "processor/LifetimeToken.h"

struct LifetimeToken::State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool alive = true;
    int scopes = 0;

    void leave()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            --scopes;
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
        s->leave();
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

//==============================================================================
void LifetimeToken::revoke()
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->alive = false;
    }
}

void LifetimeToken::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock (state->mutex);
    state->changed.wait (lock, [this] { return state->scopes == 0; });
}
