#pragma once

#include <juce_core/juce_core.h>

/** Runs this test program again as a second process that runs one test of its own
    (a DISABLED_ test of a suite named *Peer), for tests that need two processes or
    a process without a display.

    The peer counts as passed only when its output ends with the line the test
    program writes after all of its tests passed and it shut down, naming one passed
    test. Its exit code alone cannot tell: JUCE's ChildProcess reports 0 for a child
    that a signal ended, so a crashed peer would pass, and so would a filter that
    matches no test. A peer must not leave processes behind that keep its output open.

    Threading: the thread that made it.
*/
class TestPeer
{
public:
    struct Options
    {
        /** Variables set in the peer's environment only. */
        juce::StringPairArray environment;

        /** Runs the peer as on a machine with no display: DISPLAY names one that no
            server runs (unset, JUCE would try ":0", where a desktop or another
            test's display may well be). */
        bool withoutDisplay = false;
    };

    /** Starts the peer running `testName` ("Suite.DISABLED_Name"). */
    TestPeer (const juce::String& testName, const Options& options);
    explicit TestPeer (const juce::String& testName) : TestPeer (testName, Options()) {}

    /** Kills a peer that is still running. */
    ~TestPeer();

    bool hasStarted() const noexcept { return started; }
    bool isRunning() { return process.isRunning(); }

    /** Waits at most `timeoutMs` for the peer to end (then kills it); true when it
        ended on its own after its one test passed. Keeps its output. */
    bool succeeded (int timeoutMs);

    /** Everything the peer wrote, once succeeded() returned. */
    const juce::String& getOutput() const noexcept { return output; }

    /** What DISPLAY holds in a peer without a display. */
    static constexpr const char* unreachableDisplay = ":65535";

    /** The variable that tells the test program it runs as a peer. */
    static constexpr const char* modeVariable = "VORN_TEST_PEER";

    /** The start of the test program's last line as a peer, followed by the number
        of tests that passed. */
    static constexpr const char* successMarker = "vorn-test-peer passed: ";

private:
    juce::ChildProcess process;
    bool started = false;
    juce::String output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestPeer)
};
