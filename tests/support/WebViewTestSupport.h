#pragma once

#include "platform/WebView.h"
#include "tests/support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/** Shared steps of the tests that run real web views (they need an X display). */
namespace webview_test
{
/** Web-view tests skip cleanly when there is no display to show pages on. */
#define VORN_SKIP_WITHOUT_DISPLAY()                                                       \
    do {                                                                                  \
        if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)             \
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";                     \
    } while (false)

/** Runs the message loop until `done` holds or the time is up; the final `done`. */
inline bool runUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    return runMessageLoopUntil (done, timeoutMs);
}

struct Evaluation
{
    bool called = false;
    int calls = 0;
    std::string error, result;
};

/** Starts an evaluation whose outcome the test reads later. */
inline std::shared_ptr<Evaluation> startEvaluation (WebView& view, const std::string& script)
{
    auto e = std::make_shared<Evaluation>();

    if (! view.evaluateJavascript (script, [e] (const std::string& error, const std::string& result)
                                   {
                                       e->called = true;
                                       ++e->calls;
                                       e->error = error;
                                       e->result = result;
                                   }))
        return nullptr;

    return e;
}

/** Evaluates and waits for the outcome (nothing when it cannot start or never answers). */
inline std::optional<Evaluation> evaluate (WebView& view, const std::string& script, int timeoutMs = 10000)
{
    auto e = startEvaluation (view, script);

    if (e == nullptr || ! runUntil ([e] { return e->called; }, timeoutMs))
        return std::nullopt;

    return *e;
}

/** Waits until `expression` evaluates to the JSON `expected`. */
inline bool waitForValue (WebView& view, const std::string& expression, const std::string& expected,
                          int timeoutMs = 10000)
{
    std::string last = "(no answer)";
    const auto found = runUntil ([&]
    {
        auto e = evaluate (view, expression, 2000);

        if (e)
            last = e->error.empty() ? e->result : "error: " + e->error;

        return e && e->error.empty() && e->result == expected;
    }, timeoutMs);

    if (! found)
        std::cerr << "waitForValue: " << expression << " was " << last << ", expected " << expected << std::endl;

    return found;
}

/** Ids of the processes whose parent is `parent` and whose name begins with `name`. */
inline std::vector<pid_t> childProcesses (pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const auto pid = std::atoi (entry->d_name);

            if (pid <= 0)
                continue;

            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto open = line.find ('('), close = line.rfind (')');

            if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
                continue;

            const auto comm = line.substr (open + 1, close - open - 1);
            const auto ppid = std::atoi (line.c_str() + close + 4); // ") S ppid"

            if (ppid == parent && comm.rfind (name, 0) == 0)
                found.push_back (pid);
        }

        closedir (dir);
    }

    return found;
}

/** The state letter of a process ('R', 'S', 'T' for stopped, ...), 0 when it is gone. */
inline char processState (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto close = line.rfind (')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

/** The web-view helpers this test process started. */
inline std::vector<pid_t> ownHelpers() { return childProcesses (getpid(), VORN_WEBVIEW_HELPER_NAME); }
} // namespace webview_test
