// Opening editors, and what open editors cost, under an X display (run through
// xvfb-run, see bench/README.md).
//
// BM_EditorOpen: the message thread's time to build the product's editor and show it
// for the first time (on the desktop, painted once), beside a plain JUCE editor with a
// label built and shown the same way, in the same run. Argument 0: the first editor of
// the process (no web-view helper runs yet); 1: another instance's editor is open (its
// helper runs). Target: a ratio of 1.5 at most; the page appears later, when the
// helper is ready, without the message thread waiting for it.
//
// BM_OpenEditorsMemory: the proportional memory (PSS, /proc/<pid>/smaps_rollup) of the
// web-view helper and every process under it (the engine's network and page processes)
// with eight editors showing the catalogue, beside one editor. Target: under 400 MB
// for the eight.

#include "bench/BenchTiming.h"
#include "bench/PlainEditor.h"
#include "framework/CatalogueAddress.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/LocalPageServer.h"
#include "tests/support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using bench::Clock;
using bench::secondsSince;

bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

// The demo catalogue, which reports every quarter second that it runs.
struct Catalogue
{
    Catalogue()
    {
        auto page = juce::File (VORN_SOURCE_DIR).getChildFile ("demo/catalogue/index.html").loadFileAsString();
        page += "<script>window.token = String (Math.random()).slice (2);"
                "setInterval (function () { fetch ('/running?' + window.token).catch (function () {}); }, 250);"
                "</script>";
        server.setPage ("/catalogue", page);
        CatalogueAddress::chooseForTesting (server.url ("/catalogue").toRawUTF8());
    }

    /** How many reports each page has sent, by page. */
    std::map<juce::String, int> reports() const
    {
        std::map<juce::String, int> byPage;

        for (auto& r : server.getRequests())
            if (r.path.startsWith ("/running?"))
                ++byPage[r.path.fromFirstOccurrenceOf ("?", false, false)];

        return byPage;
    }

    /** The pages that have reported so far. */
    std::set<juce::String> pages() const
    {
        std::set<juce::String> seen;

        for (auto& [page, count] : reports())
            seen.insert (page);

        return seen;
    }

    /** Waits until `count` pages not among `earlier` have each reported `times` times. */
    bool waitUntilRunning (const std::set<juce::String>& earlier, std::size_t count, int times) const
    {
        return runMessageLoopUntil ([&]
        {
            std::size_t running = 0;

            for (auto& [page, reported] : reports())
                if (earlier.count (page) == 0 && reported >= times)
                    ++running;

            return running >= count;
        }, 30000);
    }

    LocalPageServer server;
};

Catalogue& catalogue()
{
    static Catalogue c;
    return c;
}

void showOnDesktop (juce::Component& editor, int x = 0, int y = 0)
{
    editor.setTopLeftPosition (x, y);
    editor.addToDesktop (0);
    editor.setVisible (true);

    if (auto* peer = editor.getPeer())
        peer->performAnyPendingRepaintsNow();
}

/** A plug-in instance with its editor open. */
struct OpenEditor
{
    explicit OpenEditor (int x = 0, int y = 0)
    {
        editor.reset (processor->createEditorIfNeeded());
        showOnDesktop (*editor, x, y);
    }

    ~OpenEditor()
    {
        processor->editorBeingDeleted (editor.get());
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<PluvexAudioProcessor> processor = std::make_unique<PluvexAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
void BM_EditorOpen (benchmark::State& state)
{
    if (! hasDisplay())
        return state.SkipWithError ("needs an X display (run under xvfb-run)");

    auto& pages = catalogue();
    std::unique_ptr<OpenEditor> other;

    if (state.range (0) == 1)
    {
        const auto earlier = pages.pages();
        other = std::make_unique<OpenEditor> (1200, 0);

        if (! pages.waitUntilRunning (earlier, 1, 1))
            return state.SkipWithError ("the catalogue page did not come");
    }

    PluvexAudioProcessor referenceProcessor;
    double product = 0.0, reference = 0.0;

    for (auto _ : state)
    {
        auto processor = std::make_unique<PluvexAudioProcessor>();
        const auto earlier = pages.pages();

        auto start = Clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        showOnDesktop (*editor);
        const auto productSeconds = secondsSince (start);

        start = Clock::now();
        auto plain = std::make_unique<bench::PlainEditor> (referenceProcessor);
        showOnDesktop (*plain);
        reference += secondsSince (start);
        plain.reset();

        product += productSeconds;
        state.SetIterationTime (productSeconds);

        // Not timed: the page comes, then the instance goes.
        if (! pages.waitUntilRunning (earlier, 1, 1))
            return state.SkipWithError ("the catalogue page did not come");

        processor->editorBeingDeleted (editor.get());
        editor.reset();
        processor.reset();
    }

    const auto n = (double) state.iterations();
    state.counters["product_ms"] = 1000.0 * product / n;
    state.counters["reference_ms"] = 1000.0 * reference / n;
    state.counters["ratio"] = product / reference;
    state.counters["target_ratio"] = 1.5;
}

//==============================================================================
std::vector<pid_t> childrenOf (pid_t parent)
{
    std::vector<pid_t> found;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();

        if (pid <= 0)
            continue;

        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim(); // "S ppid ..."

        if (afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() == parent)
            found.push_back (pid);
    }

    return found;
}

/** The helper's processes and everything under them, with their names. */
std::map<pid_t, juce::String> helperProcesses()
{
    std::map<pid_t, juce::String> found;
    std::vector<pid_t> toVisit;

    for (auto pid : childrenOf (getpid()))
        if (juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim() == VORN_WEBVIEW_HELPER_NAME)
            toVisit.push_back (pid);

    while (! toVisit.empty() && found.size() < 256)
    {
        const auto pid = toVisit.back();
        toVisit.pop_back();

        if (found.count (pid) > 0)
            continue;

        found[pid] = juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();

        for (auto child : childrenOf (pid))
            toVisit.push_back (child);
    }

    return found;
}

double pssMegabytes (pid_t pid)
{
    std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");

    for (std::string line; std::getline (rollup, line);)
        if (line.rfind ("Pss:", 0) == 0)
            return std::atof (line.c_str() + 4) / 1024.0; // kB

    return 0.0;
}

double helperPssMegabytes (int& processes)
{
    double total = 0.0;
    const auto found = helperProcesses();
    processes = (int) found.size();

    for (auto& [pid, name] : found)
        total += pssMegabytes (pid);

    return total;
}

void BM_OpenEditorsMemory (benchmark::State& state)
{
    if (! hasDisplay())
        return state.SkipWithError ("needs an X display (run under xvfb-run)");

    auto& pages = catalogue();
    double one = 0.0, eight = 0.0;
    int processesForOne = 0, processesForEight = 0;

    for (auto _ : state)
    {
        std::vector<std::unique_ptr<OpenEditor>> editors;
        const auto earlier = pages.pages();

        editors.push_back (std::make_unique<OpenEditor>());

        // Settled: each page has been running for a second or so.
        if (! pages.waitUntilRunning (earlier, 1, 4))
            return state.SkipWithError ("the catalogue page did not come");

        one = helperPssMegabytes (processesForOne);

        for (int i = 1; i < 8; ++i)
            editors.push_back (std::make_unique<OpenEditor> (40 * i, 30 * i));

        if (! pages.waitUntilRunning (earlier, 8, 4))
            return state.SkipWithError ("not every catalogue page came");

        eight = helperPssMegabytes (processesForEight);
        state.SetIterationTime (1.0);
    }

    state.counters["product_mb"] = eight;
    state.counters["reference_mb"] = one;
    state.counters["ratio"] = eight / one;
    state.counters["target_mb"] = 400.0;
    state.counters["processes_for_8"] = processesForEight;
    state.counters["processes_for_1"] = processesForOne;
}
} // namespace

BENCHMARK (BM_EditorOpen)->Arg (0)->Arg (1)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenEditorsMemory)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
