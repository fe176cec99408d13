/*
 * Keeps one plain pointer to the current shell, which a Registration sets and its destructor
 * clears; getInstance() returns it without passing on ownership.
 */
#include "web/StandaloneShell.h"

namespace
{
StandaloneShell* registered = nullptr;
}

StandaloneShell* StandaloneShell::getInstance()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return registered;
}

StandaloneShell::Registration::Registration (StandaloneShell& s) : shell (s)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (registered == nullptr);
    registered = &shell;
}

StandaloneShell::Registration::~Registration()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (registered == &shell)
        registered = nullptr;
}
