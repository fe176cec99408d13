#include "tests/support/TestPeer.h"

#include <thread>

TestPeer::TestPeer (const juce::String& testName, const Options& options)
{
    // env sets the peer's variables, so this process's own environment is never
    // changed while other threads may read it.
    juce::StringArray command { "/usr/bin/env", juce::String (modeVariable) + "=1" };

    if (options.withoutDisplay)
        command.add (juce::String ("DISPLAY=") + unreachableDisplay);

    for (const auto& name : options.environment.getAllKeys())
        command.add (name + "=" + options.environment[name]);

    command.addArray ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                        "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests" });

    started = process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

TestPeer::~TestPeer()
{
    if (started && process.isRunning())
        process.kill();
}

bool TestPeer::succeeded (int timeoutMs)
{
    if (! started)
        return false;

    // Read while waiting: a peer with much to say would otherwise fill the pipe and
    // stall until the time-out. Killing the peer ends the read.
    std::thread reader ([this] { output = process.readAllProcessOutput(); });
    const auto ended = process.waitForProcessToFinish (timeoutMs);

    if (! ended)
        process.kill();

    reader.join();

    const auto lines = juce::StringArray::fromLines (output.trimEnd());
    return ended && process.getExitCode() == 0
        && lines[lines.size() - 1] == juce::String (successMarker) + "1";
}
