// A 241 KB body fetched from 127.0.0.1: HttpGet's time beside the curl command-line
// tool's for the same URL, measured in the same run, fetch by fetch in turn. The tool's
// figure is its own time_total, so its start-up as a process is not counted against it.
// Where the tool is missing, the reference is a bare libcurl easy transfer in this
// process. Each figure is the median of the run. Target: HttpGet within 1.5 times the
// reference.

#include "bench/BenchTiming.h"
#include "downloads/HttpGet.h"
#include "tests/support/LocalHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace
{
using bench::Clock;
using bench::secondsSince;
using bench::median;

// Doubles as the success check: a fetch counts only when exactly 241 * 1024 = 246784 bytes arrive.
constexpr int bodyBytes = 241 * 1024;
const juce::File curlTool ("/usr/bin/curl");

// Holds the served folder and its server together; ready stays false unless both the body was
// written and the server runs.
struct Fixture
{
    Fixture()
    {
        folder = juce::File::createTempFile ("vorn-fetch-bench");
        folder.createDirectory();

        juce::MemoryBlock body (bodyBytes);
        // The fixed seed gives the same bytes on every run.
        juce::Random (1).fillBitsRandomly (body.getData(), body.getSize());
        ready = folder.getChildFile ("body.bin").replaceWithData (body.getData(), body.getSize());

        server = std::make_unique<LocalHttpServer> (folder);
        ready = ready && server->isRunning();
    }

    ~Fixture()
    {
        // The server goes first, so that it is gone before the folder it was given is deleted.
        server.reset();
        folder.deleteRecursively();
    }

    juce::String address() const { return server->url ("/files/body.bin"); }

    juce::File folder;
    std::unique_ptr<LocalHttpServer> server;
    bool ready = false;
};

std::optional<double> httpGetSeconds (const juce::String& address)
{
    StopSignal stop;
    // Started before the request is built, so its construction counts as well as the reading.
    const auto start = Clock::now();
    HttpGet request (juce::URL (address), stop);
    const auto body = request.readBody (2 * bodyBytes);
    const auto elapsed = secondsSince (start);

    if (! body.has_value() || body->getSize() != (size_t) bodyBytes)
        return std::nullopt;

    return elapsed;
}

std::optional<double> curlToolSeconds (const juce::String& address)
{
    juce::ChildProcess tool;

    // The body is discarded and -s keeps the progress meter out of the captured output, which
    // leaves two tokens: seconds, then bytes.
    if (! tool.start (juce::StringArray { curlTool.getFullPathName(), "-s", "-o", "/dev/null",
                                          "-w", "%{time_total} %{size_download}", address }))
        return std::nullopt;

    const auto output = juce::StringArray::fromTokens (tool.readAllProcessOutput(), false);

    if (! tool.waitForProcessToFinish (10000) || output.size() != 2 || output[1].getIntValue() != bodyBytes)
        return std::nullopt;

    return output[0].getDoubleValue();
}

// Counts the bytes and drops them. libcurl aborts a transfer when the callback returns anything
// but the size it was handed.
size_t countBytes (char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*> (total) += size * count;
    return size * count;
}

// Each call makes its own handle, so no connection is reused between transfers; set-up and
// clean-up are inside the timed span.
std::optional<double> easyTransferSeconds (const juce::String& address)
{
    const auto start = Clock::now();
    auto* easy = curl_easy_init();
    size_t received = 0;

    curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &countBytes);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &received);
    const auto result = curl_easy_perform (easy);
    curl_easy_cleanup (easy);
    const auto elapsed = secondsSince (start);

    // An HTTP error status still yields CURLE_OK here, so the byte count is what rejects an error
    // page.
    if (result != CURLE_OK || received != (size_t) bodyBytes)
        return std::nullopt;

    return elapsed;
}

void BM_LoopbackFetchBesideCurl (benchmark::State& state)
{
    // Static, so repeated calls of this function share one server and folder until the process
    // exits.
    static Fixture f;

    if (! f.ready)
    {
        state.SkipWithError ("no fixture (python3 missing?)");
        return;
    }

    // Settled once before the loop, so that one run never mixes two kinds of reference.
    const auto useTool = curlTool.existsAsFile();
    std::vector<double> product, reference, easy;

    for (auto _ : state)
    {
        const auto ours = httpGetSeconds (f.address());
        const auto theirs = useTool ? curlToolSeconds (f.address()) : easyTransferSeconds (f.address());
        // Fetched even when the reference is itself an easy transfer; the two figures are then
        // separate samples.
        const auto bare = easyTransferSeconds (f.address());

        if (! ours.has_value() || ! theirs.has_value() || ! bare.has_value())
        {
            state.SkipWithError ("a fetch failed");
            return;
        }

        // Only HttpGet's time becomes the benchmark's own; the other fetches reach the counters
        // alone.
        state.SetIterationTime (*ours);
        product.push_back (*ours);
        reference.push_back (*theirs);
        easy.push_back (*bare);
    }

    state.SetLabel (useTool ? "reference: curl tool" : "reference: libcurl easy transfer");
    state.counters["httpget_ms"] = benchmark::Counter (1000.0 * median (product));
    state.counters["reference_ms"] = benchmark::Counter (1000.0 * median (reference));
    state.counters["easy_ms"] = benchmark::Counter (1000.0 * median (easy));
    // A ratio of two medians, not a median of per-round ratios, so one slow fetch hardly moves it.
    state.counters["httpget_over_reference"] = benchmark::Counter (median (product) / median (reference));
}
} // namespace

// With 50 rounds, median() takes sorted index 25, the 26th smallest time.
BENCHMARK (BM_LoopbackFetchBesideCurl)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);
