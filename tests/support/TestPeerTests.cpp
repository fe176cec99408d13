#include "tests/support/TestPeer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
constexpr const char* checkVariable = "VORN_SECOND_PROCESS_CHECK";
constexpr const char* checkValue = "two words=and more";
constexpr const char* noDisplayVariable = "VORN_SECOND_PROCESS_WITHOUT_DISPLAY";
} // namespace

TEST (SecondProcess, PassesOnlyWhenItsOneTestPassedAndTheProgramEndedNormally)
{
    struct Case { const char* test; bool withoutDisplay; bool passes; };

    for (const auto c : { Case { "SecondProcessPeer.DISABLED_Passes", false, true },
                          Case { "SecondProcessPeer.DISABLED_Passes", true, true },
                          Case { "SecondProcessPeer.DISABLED_Fails", false, false },
                          Case { "SecondProcessPeer.DISABLED_IsKilled", false, false }, // exit code 0 to JUCE
                          Case { "SecondProcessPeer.DISABLED_NoSuchTest", false, false } })
    {
        SCOPED_TRACE (juce::String (c.test) + (c.withoutDisplay ? " without display" : ""));
        TestPeer::Options options;
        options.environment.set (checkVariable, checkValue);
        options.withoutDisplay = c.withoutDisplay;

        if (c.withoutDisplay)
            options.environment.set (noDisplayVariable, "1");

        TestPeer peer (c.test, options);
        ASSERT_TRUE (peer.hasStarted());
        EXPECT_EQ (peer.succeeded (60000), c.passes) << peer.getOutput();
    }
}

//==============================================================================
// The second processes of the test above; they run only when started by it.
TEST (SecondProcessPeer, DISABLED_Passes)
{
    const auto* value = std::getenv (checkVariable);
    ASSERT_NE (value, nullptr);
    EXPECT_STREQ (value, checkValue);

    if (std::getenv (noDisplayVariable) != nullptr)
    {
        EXPECT_EQ (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    }
}

TEST (SecondProcessPeer, DISABLED_Fails)
{
    ADD_FAILURE() << "fails on purpose";
}

TEST (SecondProcessPeer, DISABLED_IsKilled)
{
    std::raise (SIGKILL); // a crash without a core file
}
