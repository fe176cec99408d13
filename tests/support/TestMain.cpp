#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPeer.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::string homePath;
}

void TestEnvironment::setUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();

    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    homePath = pattern;
    setenv ("HOME", homePath.c_str(), 1);

    for (auto [name, sub] : { std::pair { "XDG_DATA_HOME", "/.local/share" },
                              std::pair { "XDG_CONFIG_HOME", "/.config" },
                              std::pair { "XDG_CACHE_HOME", "/.cache" } })
    {
        const auto folder = homePath + sub;
        std::filesystem::create_directories (folder);
        setenv (name, folder.c_str(), 1);
    }
}

void TestEnvironment::tearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all (homePath, ignored);
}

juce::File TestEnvironment::home()
{
    return juce::File (homePath);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    TestEnvironment::setUp();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    TestEnvironment::tearDown();

    // As a peer, the last word: everything ran, passed and shut down (see TestPeer).
    if (result == 0 && std::getenv (TestPeer::modeVariable) != nullptr)
    {
        std::printf ("%s%d\n", TestPeer::successMarker, ::testing::UnitTest::GetInstance()->successful_test_count());
        std::fflush (stdout);
    }

    return result;
}
