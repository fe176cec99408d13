#include "processor/DesktopAppLink.h"

#include <atomic>

namespace
{
std::atomic<int> programPort { 12000 };
} // namespace

int DesktopAppLink::getPortForNewProcessors() noexcept
{
    return programPort.load();
}

void DesktopAppLink::setPortForNewProcessors (int port) noexcept
{
    programPort = port;
}
