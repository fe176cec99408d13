#include "processor/BridgeLink.h"

#include <atomic>

namespace
{
std::atomic<int> firstPort { BridgeLink::Ports().first };
std::atomic<int> lastPort { BridgeLink::Ports().last };
} // namespace

BridgeLink::Ports BridgeLink::getPortsForNewProcessors() noexcept
{
    return { firstPort.load(), lastPort.load() };
}

void BridgeLink::setPortsForNewProcessors (Ports ports) noexcept
{
    firstPort = ports.first;
    lastPort = ports.last;
}
