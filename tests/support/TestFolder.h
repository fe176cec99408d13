#pragma once

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

/** The running test's own folder, <test home>/<area>/<test name>, with whatever an
    earlier run left in it removed, so that no two tests share files; the folder itself
    is not made. From a test or its fixture's SetUp. */
inline juce::File clearedFolderForThisTest (const juce::String& area)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = TestEnvironment::home().getChildFile (area).getChildFile (test->name());
    folder.deleteRecursively();
    return folder;
}
