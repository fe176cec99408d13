#include "downloads/StopSignal.h"

#include <algorithm>

StopSignal::~StopSignal()
{
    jassert (streams.empty());
}

void StopSignal::requestStop()
{
    const std::lock_guard<std::mutex> lock (mutex);
    stopped = true;

    for (auto* stream : streams)
        stream->cancel();
}

StopSignal::Attachment::Attachment (StopSignal& s, juce::WebInputStream& st) : signal (s), stream (st)
{
    const std::lock_guard<std::mutex> lock (signal.mutex);
    signal.streams.push_back (&stream);

    if (signal.stopped)
        stream.cancel();
}

StopSignal::Attachment::~Attachment()
{
    const std::lock_guard<std::mutex> lock (signal.mutex);
    auto& list = signal.streams;
    list.erase (std::find (list.begin(), list.end(), &stream));
}
