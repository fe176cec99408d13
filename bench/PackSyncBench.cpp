// A pack sync of 100 files of 1 MiB from 127.0.0.1 (PackDownloader: the list, then each
// file through its temporary file into the download folder) beside a bare libcurl easy
// handle fetching the same list and files one after another into files of its own, in
// the same process and the same run, iteration by iteration in turn. Each figure is the
// median of the run; the ratio is the sync's throughput over curl's. Target: at least 0.8.

#include "bench/BenchTiming.h"
#include "downloads/PackDownloader.h"
#include "tests/support/LocalHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
using bench::Clock;
using bench::secondsSince;
using bench::median;

// Both sides use these sizes: the fixture writes files of exactly this length, and the length
// checks after a transfer compare against it.
constexpr int numFiles = 100;
constexpr int fileBytes = 1024 * 1024;

// Everything the two sides fetch: the random files, the JSON list naming them and the server that
// offers both. Each step of the constructor runs only while ready still holds, so one failure
// leaves it false and the benchmark skips.
struct Fixture
{
    Fixture()
    {
        root = juce::File::createTempFile ("vorn-pack-sync-bench");
        served = root.getChildFile ("served");
        // Creates root as well, since createTempFile only picks an unused name. The folder has to
        // exist before the server is given it.
        ready = served.createDirectory().wasOk();

        juce::MemoryBlock body ((size_t) fileBytes);
        // The fixed seed gives the same file contents in every run.
        juce::Random random (7);
        // Raw DynamicObjects here are reference-counted: the juce::var each is later wrapped in
        // takes ownership, so nothing is deleted by hand.
        auto* items = new juce::DynamicObject();
        juce::Array<juce::var> entries;

        server = std::make_unique<LocalHttpServer> (served);
        ready = ready && server->isRunning();

        for (int i = 0; i < numFiles && ready; ++i)
        {
            random.fillBitsRandomly (body.getData(), body.getSize());
            const auto name = "f" + juce::String (i) + ".wav";
            ready = served.getChildFile (name).replaceWithData (body.getData(), body.getSize());

            auto* entry = new juce::DynamicObject();
            entry->setProperty ("folder", "/Vorn/Samples/Bench");
            entry->setProperty ("filename", name);
            entry->setProperty ("url", server->url ("/files/" + name));
            entries.add (juce::var (entry));
            addresses.add (server->url ("/files/" + name));
        }

        auto* pack = new juce::DynamicObject();
        pack->setProperty ("id", "1");
        pack->setProperty ("title", "Bench");
        items->setProperty ("pack", juce::var (pack));
        items->setProperty ("title", "Bench");
        // An array inside an array: the one outer element holds all 100 entries.
        items->setProperty ("urls", juce::Array<juce::var> { juce::var (entries) });

        auto* list = new juce::DynamicObject();
        list->setProperty ("data", juce::Array<juce::var> { juce::var (items) });
        ready = ready && served.getChildFile ("list.json").replaceWithText (juce::JSON::toString (juce::var (list)));
        listAddress = server->url ("/files/list.json");
    }

    ~Fixture()
    {
        // The server goes first, so that it no longer serves from the folder when that is deleted.
        server.reset();
        root.deleteRecursively();
    }

    // Empties the folder left by the previous iteration, so the length checks can't pass on old
    // files.
    juce::File freshFolder (const juce::String& name) const
    {
        auto folder = root.getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }

    juce::File root, served;
    std::unique_ptr<LocalHttpServer> server;
    juce::String listAddress;
    juce::StringArray addresses;
    bool ready = false;
};

// Seconds for one whole sync, or nothing when any file is missing or has the wrong length.
// Preparing the folder and checking the files stay outside the timed span.
std::optional<double> packSyncSeconds (const Fixture& f)
{
    const auto location = f.freshFolder ("sync").getChildFile ("Vorn");
    location.createDirectory();
    StopSignal stop;

    const auto start = Clock::now();
    PackDownloader sync (PackDownloader::Category::samples, f.listAddress, location, nullptr, nullptr, {}, {}, nullptr, stop);
    sync.run();
    const auto elapsed = secondsSince (start);

    // The entries name "/Vorn/Samples/Bench" and location is itself the "Vorn" folder, so the
    // files are expected under its "Samples/Bench".
    const auto folder = location.getChildFile ("Samples/Bench");

    for (int i = 0; i < numFiles; ++i)
        if (folder.getChildFile ("f" + juce::String (i) + ".wav").getSize() != fileBytes)
            return std::nullopt;

    return elapsed;
}

// libcurl takes any return other than the bytes it handed over as an error, so a short write fails
// the transfer. fwrite counts items, hence the multiplication by size.
size_t writeToFile (char* data, size_t size, size_t count, void* file)
{
    return std::fwrite (data, size, count, static_cast<std::FILE*> (file)) * size;
}

size_t countBytes (char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*> (total) += size * count;
    return size * count;
}

// One handle serves the list and all files, which lets libcurl reuse its connection. Opening and
// closing the files is timed too, as is the handle's set-up and clean-up.
std::optional<double> curlSeconds (const Fixture& f)
{
    const auto folder = f.freshFolder ("curl");
    const auto start = Clock::now();
    auto* easy = curl_easy_init();
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    bool ok = easy != nullptr;

    // The list too, as the sync reads it first.
    size_t listBytes = 0;
    curl_easy_setopt (easy, CURLOPT_URL, f.listAddress.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &countBytes);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &listBytes);
    ok = ok && curl_easy_perform (easy) == CURLE_OK && listBytes > 0;

    for (int i = 0; i < numFiles && ok; ++i)
    {
        auto* file = std::fopen (folder.getChildFile ("f" + juce::String (i) + ".wav").getFullPathName().toRawUTF8(), "wb");
        curl_easy_setopt (easy, CURLOPT_URL, f.addresses[i].toRawUTF8());
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, file);
        // The null check comes first, so no transfer runs without a file to write to.
        ok = file != nullptr && curl_easy_perform (easy) == CURLE_OK;

        // fclose stands before ok so that the file is closed even after a failed transfer; an
        // error while flushing the last bytes also counts as failure.
        if (file != nullptr)
            ok = std::fclose (file) == 0 && ok;
    }

    curl_easy_cleanup (easy);
    const auto elapsed = secondsSince (start);

    if (! ok || folder.getChildFile ("f99.wav").getSize() != fileBytes)
        return std::nullopt;

    return elapsed;
}

void BM_PackSyncBesideCurl (benchmark::State& state)
{
    // Built once and kept for later calls; its destructor runs at process exit.
    static Fixture f;

    if (! f.ready)
    {
        state.SkipWithError ("no fixture (python3 missing?)");
        return;
    }

    std::vector<double> product, reference;

    for (auto _ : state)
    {
        const auto ours = packSyncSeconds (f);
        const auto theirs = curlSeconds (f);

        if (! ours.has_value() || ! theirs.has_value())
        {
            state.SkipWithError ("a transfer failed");
            return;
        }

        // Only the sync's time becomes the benchmark's own time; curl's appears in the counters
        // alone.
        state.SetIterationTime (*ours);
        product.push_back (*ours);
        reference.push_back (*theirs);
    }

    const auto megabytes = (double) numFiles * fileBytes / (1024.0 * 1024.0);
    state.SetLabel ("reference: libcurl easy handle, one file after another; target ratio >= 0.8");
    state.counters["product_MiB_per_s"] = benchmark::Counter (megabytes / median (product));
    state.counters["reference_MiB_per_s"] = benchmark::Counter (megabytes / median (reference));
    // Both sides move the same bytes, so the throughput ratio is the inverse ratio of times: curl
    // at 0.4 s and the sync at 0.5 s give 0.8.
    state.counters["ratio"] = benchmark::Counter (median (reference) / median (product));
}
} // namespace

// Manual time is needed because each iteration also runs curl and the checks, which wall time
// would include.
BENCHMARK (BM_PackSyncBesideCurl)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (7);
