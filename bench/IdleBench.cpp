// Idle instances: N processors (1 and 8) made and prepared as a host does, with no
// sample and no editor, left alone for a few seconds beside N do-nothing
// juce::AudioProcessors in the same run. The message thread dispatches messages
// throughout, as in a host. Figures come from every thread of the process but the
// benchmark's own alarm thread: the share of one core from /proc/self/task/*/schedstat
// and wake-ups (voluntary and involuntary context switches) from /proc/self/task/*/status.
// Per instance: product, reference, and the product's cost over the reference, against
// the targets (under 0.02 % of a core and under 5 wake-ups a second per instance);
// beside them a do-nothing processor that keeps one parameter in the framework's
// parameter state, as ours keep theirs, to show what that part of the framework costs.
// The label names the threads that woke in the product's run, with their wake-ups per
// second and share of a core for all N instances together. The do-nothing instances
// run first, before any product instance, as in a process that never loaded the product;
// run this benchmark alone (--benchmark_filter=Idle), as others start processors too.
//
// BM_IdleInstancesWithEditor: the same instances, each with its editor shown in a window
// on the desktop with the catalogue page loaded (a tiny page from a local server), then
// with the editors closed again, beside do-nothing processors with a plain JUCE editor
// opened and closed the same way. Needs an X display (xvfb-run, see bench/README.md).
// Any JUCE window runs the framework's repaint timer at the display's rate, and once a
// timer has run the framework's timer thread stays and wakes every 100 ms: the
// reference pays both as well, so the ratio and the extra per instance are the figures.

#include "bench/PlainEditor.h"
#include "framework/CatalogueAddress.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/LocalPageServer.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace juce
{
// The message loop's own single step (juce_events): waits for the next message without
// a time-out of its own, which runDispatchLoopUntil does not (it polls every millisecond).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double settleSeconds = 2.0;  // the kit primes its reserve, the preferences take their first turn
constexpr double windowSeconds = 5.0;
constexpr double targetCorePercent = 0.02;
constexpr double targetWakeUpsPerSecond = 5.0;

/** One thread's counters at one moment. */
struct TaskCounters
{
    juce::String name;
    long long switches = 0;
    long long cpuNanoseconds = 0;
};

using Snapshot = std::map<juce::String, TaskCounters>; // by thread id

long long fieldOf (const juce::String& status, const char* key)
{
    const auto from = status.indexOf (key);
    return from < 0 ? 0 : status.substring (from + (int) std::strlen (key)).trim().getLargeIntValue();
}

Snapshot snapshot()
{
    Snapshot result;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto status = task.getChildFile ("status").loadFileAsString();
        TaskCounters c;
        c.name = task.getChildFile ("comm").loadFileAsString().trim();
        c.switches = fieldOf (status, "voluntary_ctxt_switches:") + fieldOf (status, "nonvoluntary_ctxt_switches:");
        c.cpuNanoseconds = task.getChildFile ("schedstat").loadFileAsString().getLargeIntValue();
        result[task.getFileName()] = c;
    }

    return result;
}

struct ThreadCost
{
    double wakeUpsPerSecond = 0.0;
    double corePercent = 0.0;
};

struct Cost
{
    double corePercent = 0.0;
    double wakeUpsPerSecond = 0.0;
    std::map<juce::String, ThreadCost> byThread;
};

/** What the threads did between two snapshots; a thread that started in between
    counts from zero, the alarm thread not at all. */
Cost costBetween (const Snapshot& before, const Snapshot& after, const juce::String& excluded, double seconds)
{
    Cost cost;
    long long switches = 0, nanoseconds = 0;

    const auto messageThread = juce::String ((int) getpid());

    for (const auto& [id, now] : after)
    {
        if (id == excluded)
            continue;

        const auto was = before.find (id);
        const auto s = now.switches - (was != before.end() ? was->second.switches : 0);
        const auto ns = now.cpuNanoseconds - (was != before.end() ? was->second.cpuNanoseconds : 0);
        switches += s;
        nanoseconds += ns;

        if (s > 0)
        {
            // Threads whose names the system refused (longer than 15 characters) carry
            // the program's name, like the message thread: the label keeps them apart.
            auto& t = cost.byThread[id == messageThread ? juce::String ("message thread") : now.name];
            t.wakeUpsPerSecond += (double) s / seconds;
            t.corePercent += (double) ns * 1.0e-9 / seconds * 100.0;
        }
    }

    cost.corePercent = (double) nanoseconds * 1.0e-9 / seconds * 100.0;
    cost.wakeUpsPerSecond = (double) switches / seconds;
    return cost;
}

/** Runs the message loop for the given time, as a host's message thread would. */
Cost measureIdle (double seconds)
{
    std::atomic<bool> done { false };
    std::atomic<pid_t> alarmId { 0 };
    const auto before = snapshot();

    std::thread alarm ([&]
    {
        alarmId = (pid_t) syscall (SYS_gettid);
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        juce::MessageManager::callAsync ([&done] { done = true; });
    });

    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);

    const auto after = snapshot();
    alarm.join();
    return costBetween (before, after, juce::String (alarmId.load()), seconds);
}

/** A plug-in that does nothing: what the host pays for any instance. */
class DoNothingProcessor : public TestProcessor
{
public:
    const juce::String getName() const override { return "Nothing"; }
    using TestProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.clear(); }
};

/** The same with the framework's parameter state, which our parameters live in: its
    timer (flushing parameter values to the state tree, every 500 ms when idle) starts
    the framework's timer thread, which wakes every 100 ms for as long as it lives. */
class DoNothingWithParameterState final : public DoNothingProcessor
{
public:
    DoNothingWithParameterState()
        : state (*this, nullptr, "PARAMETERS",
                 { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain", 0.0f, 1.0f, 0.5f) })
    {
    }

private:
    juce::AudioProcessorValueTreeState state;
};

template <typename Processor>
Cost idleCostOf (int count)
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;

    for (int i = 0; i < count; ++i)
    {
        instances.push_back (std::make_unique<Processor>());
        instances.back()->setRateAndBufferSizeDetails (48000.0, 512);
        instances.back()->prepareToPlay (48000.0, 512);
    }

    measureIdle (settleSeconds);
    return measureIdle (windowSeconds);
}

juce::String describe (const std::map<juce::String, ThreadCost>& byThread)
{
    juce::StringArray parts;

    for (const auto& [name, t] : byThread)
        parts.add (name + " " + juce::String (t.wakeUpsPerSecond, 1) + "/s " + juce::String (t.corePercent, 3) + "%");

    return parts.joinIntoString (", ");
}

struct References
{
    Cost plain, withParameterState;
    bool timerThreadRanBefore = false;
};

bool frameworkTimerThreadRuns()
{
    for (const auto& [id, task] : snapshot())
        if (task.name == "JUCE Timer")
            return true;

    return false;
}

/** The do-nothing instances are measured first, the plain ones before anything has
    started the framework's process-wide timer thread (it stays once started), so that
    the reference is what a plain plug-in costs. */
const References& referenceCosts (int count)
{
    static const auto costs = []
    {
        std::map<int, References> c;
        const auto timerThreadRanBefore = frameworkTimerThreadRuns();

        for (const auto n : { 1, 8 })
        {
            c[n].plain = idleCostOf<DoNothingProcessor> (n);
            c[n].timerThreadRanBefore = timerThreadRanBefore;
        }

        for (const auto n : { 1, 8 })
            c[n].withParameterState = idleCostOf<DoNothingWithParameterState> (n);

        return c;
    }();

    return costs.at (count);
}
//==============================================================================
class DoNothingWithEditor final : public DoNothingProcessor
{
public:
    juce::AudioProcessorEditor* createEditor() override { return new bench::PlainEditor (*this); }
    bool hasEditor() const override { return true; }
};

/** A tiny catalogue that says once that it has loaded. */
struct TinyCatalogue
{
    TinyCatalogue()
    {
        server.setPage ("/catalogue", "<!doctype html><html><body>idle<script>fetch ('/loaded').catch (function () {});</script></body></html>");
        CatalogueAddress::chooseForTesting (server.url ("/catalogue").toRawUTF8());
    }

    int pagesLoaded() const
    {
        int loaded = 0;

        for (const auto& r : server.getRequests())
            loaded += r.path == "/loaded" ? 1 : 0;

        return loaded;
    }

    LocalPageServer server;
};

TinyCatalogue& tinyCatalogue()
{
    static TinyCatalogue c;
    return c;
}

struct EditorCosts
{
    Cost open, closed;
    bool pagesLoaded = true;
};

/** N instances with their editors shown (pages loaded), then closed again. */
template <typename Processor>
EditorCosts editorCostsOf (int count, bool waitForPages)
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
    std::vector<std::unique_ptr<juce::DocumentWindow>> windows;
    const auto loadedBefore = tinyCatalogue().pagesLoaded();
    EditorCosts costs;

    for (int i = 0; i < count; ++i)
    {
        instances.push_back (std::make_unique<Processor>());
        instances.back()->setRateAndBufferSizeDetails (48000.0, 512);
        instances.back()->prepareToPlay (48000.0, 512);
        editors.emplace_back (instances.back()->createEditorIfNeeded());
        windows.push_back (std::make_unique<juce::DocumentWindow> ("Vorn", juce::Colours::black, 0));
        windows.back()->setContentNonOwned (editors.back().get(), true);
        windows.back()->setVisible (true);
    }

    if (waitForPages)
        costs.pagesLoaded = runMessageLoopUntil ([&] { return tinyCatalogue().pagesLoaded() >= loadedBefore + count; }, 60000);

    measureIdle (settleSeconds);
    costs.open = measureIdle (windowSeconds);

    for (int i = 0; i < count; ++i)
    {
        windows[(size_t) i]->clearContentComponent();
        instances[(size_t) i]->editorBeingDeleted (editors[(size_t) i].get());
        editors[(size_t) i].reset();
        windows[(size_t) i].reset();
    }

    measureIdle (settleSeconds);
    costs.closed = measureIdle (windowSeconds);
    return costs;
}

void reportAgainst (benchmark::State& state, const char* prefix, const Cost& product, const Cost& reference, int count)
{
    const auto perInstance = [count] (double total) { return total / count; };
    const auto name = [prefix] (const char* what) { return std::string (prefix) + what; };
    state.counters[name ("product_core_%")] = perInstance (product.corePercent);
    state.counters[name ("reference_core_%")] = perInstance (reference.corePercent);
    state.counters[name ("core_ratio")] = reference.corePercent > 0.0 ? product.corePercent / reference.corePercent : 0.0;
    state.counters[name ("extra_core_%")] = perInstance (product.corePercent - reference.corePercent);
    state.counters[name ("product_wakeups/s")] = perInstance (product.wakeUpsPerSecond);
    state.counters[name ("reference_wakeups/s")] = perInstance (reference.wakeUpsPerSecond);
    state.counters[name ("wakeup_ratio")] = reference.wakeUpsPerSecond > 0.0 ? product.wakeUpsPerSecond / reference.wakeUpsPerSecond : 0.0;
    state.counters[name ("extra_wakeups/s")] = perInstance (product.wakeUpsPerSecond - reference.wakeUpsPerSecond);
}
} // namespace

static void BM_IdleInstances (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    const auto& references = referenceCosts (count);
    const auto& reference = references.plain;
    Cost product;

    for (auto _ : state)
        product = idleCostOf<PluvexAudioProcessor> (count);

    reportAgainst (state, "", product, reference, count);
    state.counters["target_core_%"] = targetCorePercent;
    state.counters["target_wakeups/s"] = targetWakeUpsPerSecond;
    const auto perInstance = [count] (double total) { return total / count; };
    state.counters["param_state_ref_core_%"] = perInstance (references.withParameterState.corePercent);
    state.counters["param_state_ref_wakeups/s"] = perInstance (references.withParameterState.wakeUpsPerSecond);
    state.SetLabel (((references.timerThreadRanBefore ? "(reference not clean: run alone with --benchmark_filter=Idle) " : "")
                     + describe (product.byThread)).toStdString());
}
BENCHMARK (BM_IdleInstances)->ArgName ("instances")->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond);

static void BM_IdleInstancesWithEditor (benchmark::State& state)
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
    {
        state.SkipWithError ("needs an X display (run under xvfb-run)");
        return;
    }

    const auto count = (int) state.range (0);
    tinyCatalogue();
    const auto reference = editorCostsOf<DoNothingWithEditor> (count, false);
    EditorCosts product;

    for (auto _ : state)
        product = editorCostsOf<PluvexAudioProcessor> (count, true);

    reportAgainst (state, "open_", product.open, reference.open, count);
    reportAgainst (state, "closed_", product.closed, reference.closed, count);
    state.counters["target_core_%"] = targetCorePercent;
    state.counters["target_wakeups/s"] = targetWakeUpsPerSecond;
    state.SetLabel (((product.pagesLoaded ? "" : "(pages did not load) ") + juce::String ("open: ") + describe (product.open.byThread)
                     + "; closed: " + describe (product.closed.byThread)).toStdString());
}
BENCHMARK (BM_IdleInstancesWithEditor)->ArgName ("instances")->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond);
