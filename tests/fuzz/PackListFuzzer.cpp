// Pack lists through the pack-sync downloader, as a sync reads the catalogue's list:
// the input is served as the list by a local HTTP server, and the downloader
// synchronises every pack of it into a download folder. Transfers to any other host go
// to a proxy on a closed local port, so they fail at once without a name lookup; a
// list may still name files on the local server (the list itself, say), which are then
// fetched and, named ".zip", unpacked. A symbolic link inside the download folder
// leads to a folder outside it. Besides crashes and undefined behaviour, the run stops
// when anything is made outside the download folder, through the link or beside it.
#include "downloads/PackDownloader.h"
#include "tests/fuzz/FuzzProcess.h"
#include "tests/support/LocalHttpServer.h"

#include <memory>

using fuzzing::expect;

namespace
{
struct Site
{
    Site()
    {
        for (const auto* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
            setenv (name, "http://127.0.0.1:9", 1);

        setenv ("no_proxy", "127.0.0.1", 1);
        served.createDirectory();
        server = new LocalHttpServer (served);
        expect (server->isRunning(), "the local server did not start");
    }

    const juce::File work = fuzzing::scratchHome().getChildFile ("packs");
    const juce::File served = fuzzing::scratchHome().getChildFile ("served");
    const juce::File downloads = work.getChildFile ("Vorn");
    const juce::File outside = work.getChildFile ("outside");
    LocalHttpServer* server = nullptr; // never destroyed: it ends with this process
};

void expectEmpty (const juce::File& folder, const char* what)
{
    expect (juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                           juce::File::FollowSymlinks::no) == juce::RangedDirectoryIterator(),
            what);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Far above a real list's few hundred entries of a short test, far below the
    // downloader's own bound.
    if (size > 256 * 1024)
        return -1;

    static Site site;

    site.work.deleteRecursively();
    expect (site.downloads.getChildFile ("Samples").createDirectory().wasOk(), "the download folder cannot be made");
    expect (site.outside.createDirectory().wasOk(), "the outside folder cannot be made");
    expect (site.outside.createSymbolicLink (site.downloads.getChildFile ("Samples/Linked"), true),
            "the link cannot be made");
    fuzzing::writeFile (site.served.getChildFile ("list.json"), data, size);

    HttpGet::Options options;
    options.connectTimeoutMs = 2000;
    options.deadlineMs = 4000;

    StopSignal stop;
    PackDownloader downloader (PackDownloader::Category::samples, site.server->url ("/files/list.json"), site.downloads,
                               {}, {}, {}, {}, {}, stop, options);
    downloader.run();

    expectEmpty (site.outside, "something was made through the link, outside the download folder");

    for (const auto& entry : juce::RangedDirectoryIterator (site.work, false, "*", juce::File::findFilesAndDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto name = entry.getFile().getFileName();
        expect (name == "Vorn" || name == "outside", "something was made beside the download folder");
    }

    return 0;
}
