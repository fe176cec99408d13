#include "tests/support/WindowManagerProcess.h"

#include "tests/support/DisplayProbe.h"

#include <signal.h>

#include <map>
#include <vector>

WindowManagerProcess::WindowManagerProcess (const std::string& displayName, DisplayProbe& p, const std::string& logFile)
    : probe (p)
{
    if (! probe.isConnected() || probe.windowManagerRuns())
        return;

    program = std::make_unique<ChildProgram> ("/usr/bin/openbox", std::vector<std::string> { "--sm-disable" },
                                              std::map<std::string, std::string> { { "DISPLAY", displayName } }, logFile);
    running = program->isRunning() && probe.waitFor ([this] { return probe.windowManagerRuns(); })
              && probe.waitUntilWindowManagerFramesWindows();
}

WindowManagerProcess::~WindowManagerProcess()
{
    if (program == nullptr)
        return;

    program->signal (SIGTERM);
    program->waitForExit (10000);

    // Its announcement goes with it, so later windows are not framed by a ghost.
    probe.waitFor ([this] { return ! probe.windowManagerRuns(); }, 10000);
}
