#include "downloads/StopSignal.h"

#include <algorithm>

StopSignal::~StopSignal()
{
    jassert (attachments.empty());
}

void StopSignal::requestStop()
{
    const std::lock_guard<std::mutex> lock (mutex);
    stopped = true;

    for (auto* attachment : attachments)
        attachment->wake();
}

StopSignal::Attachment::Attachment (StopSignal& s, std::function<void()> w) : signal (s), wake (std::move (w))
{
    jassert (wake != nullptr);
    const std::lock_guard<std::mutex> lock (signal.mutex);
    signal.attachments.push_back (this);

    if (signal.stopped)
        wake();
}

StopSignal::Attachment::~Attachment()
{
    const std::lock_guard<std::mutex> lock (signal.mutex);
    auto& list = signal.attachments;
    list.erase (std::find (list.begin(), list.end(), this));
}
