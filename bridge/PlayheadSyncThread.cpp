#include "bridge/PlayheadSyncThread.h"

#include "processor/PluvexAudioProcessor.h"

#include <chrono>
#include <cmath>

namespace
{
juce::int64 monotonicMs() noexcept
{
    using namespace std::chrono;
    return (juce::int64) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}
} // namespace

PlayheadSyncThread::PlayheadSyncThread (PluvexAudioProcessor& p, int interval)
    : juce::Thread ("PlayheadSyncThread"),
      processor (p),
      intervalMs (juce::jlimit (10, 1000, interval))
{
}

PlayheadSyncThread::~PlayheadSyncThread()
{
    // Never a timed stop: a pass ends on its own (a send waits at most the link's
    // write time-out), and a killed thread could die holding the client's lock.
    signalThreadShouldExit();
    wakeUp.signal();
    stopThread (-1);
}

bool PlayheadSyncThread::shouldSend (const Report& now, const LastReport& last, juce::int64 nowMs, int interval) noexcept
{
    if (! last.sentAtMs.has_value() || now.playing != last.playing)
        return true;

    const auto moved = std::abs (now.position - last.position) > 0.001 || std::abs (now.bpm - last.bpm) > 0.1;
    return moved && nowMs - *last.sentAtMs >= interval;
}

int PlayheadSyncThread::waitAfterPass (const LastReport& last, juce::int64 nowMs, int interval, bool sent) noexcept
{
    if (sent || ! last.sentAtMs.has_value())
        return interval;

    const auto elapsed = nowMs - *last.sentAtMs;

    // Past the interval there is nothing to wait out: an idle pass sleeps a full one
    // instead of passing again at once.
    if (elapsed < 0 || elapsed >= interval)
        return interval;

    return juce::jmax (1, (int) (interval - elapsed));
}

void PlayheadSyncThread::run()
{
    while (! threadShouldExit())
    {
        try
        {
            pass();
        }
        catch (...)
        {
            wakeUp.wait (100);
        }
    }
}

void PlayheadSyncThread::pass()
{
    const auto interval = intervalMs.load();

    if (! processor.isConnectedToDesktopApp())
    {
        wakeUp.wait (2 * interval);
        return;
    }

    const auto report = processor.readPlayheadReport();
    const auto nowMs = monotonicMs();
    bool sent = false;

    if (shouldSend (report, last, nowMs, interval) && processor.sendPlayheadSync (report))
    {
        // A failed send records nothing: the next pass tries again.
        last = { report.position, report.bpm, report.playing, nowMs };
        sent = true;
    }

    wakeUp.wait (waitAfterPass (last, nowMs, interval, sent));
}
