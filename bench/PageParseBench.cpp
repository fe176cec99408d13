// Page texts on the message thread.
//
// BM_ParseLargeObject: parsing one page object of N members, beside inserting the same
// N names and numbers into a std::unordered_map, the least any reader of that object
// does. Target: the parse takes about ten times as long for 100 k members as for 10 k
// (near-linear; it used to grow with the square of N), and the ratio does not grow.
//
// BM_LongAddressRefused: a "Plugin::downloadWAV" whose address has 5 MB, beside the same
// request with an empty address; both are refused with "Invalid URL". Target: a few
// microseconds, like the reference (the refusal never walks the text).
//
// BM_WorstAcceptedAddress: juce::URL made of the costliest address a request accepts
// (16 KB, as many query parameters as allowed), beside juce::URL made of a 16 KB
// address that is all query separators, which requests refuse. Target: a ratio well
// below 0.1 and a few milliseconds at most.

#include "bench/BenchTiming.h"
#include "downloads/HttpGet.h"
#include "framework/PageValue.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/RecordingPage.h"
#include "web/PageAddress.h"
#include "web/WebMessageHandler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
using bench::Clock;
using bench::secondsSince;

void reportPair (benchmark::State& state, double productSeconds, double referenceSeconds)
{
    const auto n = (double) state.iterations();
    state.counters["product_ms"] = benchmark::Counter (1000.0 * productSeconds / n);
    state.counters["reference_ms"] = benchmark::Counter (1000.0 * referenceSeconds / n);
    state.counters["ratio"] = benchmark::Counter (productSeconds / referenceSeconds);
}

void BM_ParseLargeObject (benchmark::State& state)
{
    const auto count = (std::size_t) state.range (0);
    std::vector<std::string> names;
    std::string json = "{";

    for (std::size_t i = 0; i < count; ++i)
    {
        names.push_back ("member" + std::to_string (i));
        json += (i > 0 ? ",\"" : "\"") + names.back() + "\":" + std::to_string (i);
    }

    json += "}";
    double product = 0.0, reference = 0.0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        std::unordered_map<std::string, std::int64_t> map;

        for (std::size_t i = 0; i < count; ++i)
            map.emplace (names[i], (std::int64_t) i);

        reference += secondsSince (start);
        benchmark::DoNotOptimize (map.size());

        start = Clock::now();
        const auto parsed = PageValue::parse (json);
        const auto parseSeconds = secondsSince (start);
        benchmark::DoNotOptimize (parsed.size());

        product += parseSeconds;
        state.SetIterationTime (parseSeconds);
    }

    reportPair (state, product, reference);
}

void BM_LongAddressRefused (benchmark::State& state)
{
    PluvexAudioProcessor processor;
    auto page = std::make_shared<RecordingPage>();
    WebMessageHandler handler (processor, *page, page);

    const auto message = [] (const std::string& address)
    {
        return PageValue::parse (R"({"eventType": "Plugin::downloadWAV", "data": ")" + address + "\"}");
    };

    const auto longRequest = message ("https://127.0.0.1:1/" + std::string (5 * 1024 * 1024, 'a'));
    const auto emptyRequest = message ("");
    double product = 0.0, reference = 0.0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        handler.handleMessage (longRequest);
        const auto longSeconds = secondsSince (start);

        start = Clock::now();
        handler.handleMessage (emptyRequest);
        reference += secondsSince (start);

        product += longSeconds;
        state.SetIterationTime (longSeconds);
        page->clear();
    }

    reportPair (state, product, reference);
}

void BM_WorstAcceptedAddress (benchmark::State& state)
{
    const std::string start = "https://127.0.0.1:1/s.wav?";
    const auto length = (std::size_t) HttpGet::maxUrlLength;

    // The parameters at the end, so that each of juce::URL's searches crosses the text.
    auto accepted = start + std::string (length - start.size() - (std::size_t) PageAddress::maxQueryParameters, 'a');
    accepted += std::string ((std::size_t) PageAddress::maxQueryParameters - 1, '&') + "a";
    const auto refused = juce::String (start) + juce::String::repeatedString ("&", (int) (length - start.size()));

    double product = 0.0, reference = 0.0;

    for (auto _ : state)
    {
        auto begin = Clock::now();
        const auto url = PageAddress::toURL (accepted);
        const auto acceptedSeconds = secondsSince (begin);
        benchmark::DoNotOptimize (url.has_value());

        begin = Clock::now();
        const juce::URL unbounded (refused);
        reference += secondsSince (begin);
        benchmark::DoNotOptimize (unbounded.getParameterNames().size());

        product += acceptedSeconds;
        state.SetIterationTime (acceptedSeconds);
    }

    reportPair (state, product, reference);
}
} // namespace

BENCHMARK (BM_ParseLargeObject)->Arg (10000)->Arg (100000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_LongAddressRefused)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (BM_WorstAcceptedAddress)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
