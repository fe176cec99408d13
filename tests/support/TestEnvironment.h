#pragma once

#include <juce_core/juce_core.h>

/** Every test process runs with HOME and the XDG folders pointed at a fresh temporary
    folder of its own, so tests never touch the user's files and may run in parallel. */
class TestEnvironment
{
public:
    /** Creates the folder and sets the variables; before JUCE starts. */
    static void setUp();

    /** Removes the folder. */
    static void tearDown();

    /** The temporary home of this test process. */
    static juce::File home();
};
